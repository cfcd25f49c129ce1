#pragma once

#include "config.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace ruvo::core {

/// The setup step: runs once on the main thread after the main window exists. Only a tray
/// failure makes it fail.
platform::Result<void> run_setup(platform::App& app, const Config& config);

/// The run-event handler's Exit work: stops the local backend.
void on_exit(platform::App& app);

}  // namespace ruvo::core
