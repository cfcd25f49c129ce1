#pragma once
// What the web content gets from the shell host before the first page loads: the app scheme
// with the embedded front-end, and the page bridge (message handler and injected scripts).

#include <functional>

#include "config.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "updater/updater.hpp"

namespace ruvo::core {

/// Registers the `app` scheme that serves the embedded front-end.
platform::Result<void> register_app_scheme(platform::App& app, const Config& config);

/// Installs the page-message handler of the bridge and the scripts added to every page.
/// `adjust_updater` lets a test build point the updater at its own release server.
platform::Result<void> install_page_wiring(
    platform::App& app, const Config& config,
    const std::function<void(updater::Settings&)>& adjust_updater = {});

}  // namespace ruvo::core
