#pragma once

#include <functional>
#include <string>

#include "config.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace ruvo::core {

/// The setup step: runs once on the main thread after the main window exists. The local
/// backend is launched at once (the page talks to it as soon as it runs); the hotkey and the
/// tray icon, which the page does not need, are claimed once the main window's first page
/// has loaded (or a few seconds have passed), so that they do not delay the first paint.
/// `on_failure` receives a tray failure, the only one that counts.
platform::Result<void> run_setup(platform::App& app, const Config& config,
                                 std::function<void(const std::string&)> on_failure);

/// Claims the hotkey and the tray at once if they are still waiting for the first page (a
/// window closed before then must know whether a tray icon will bring it back).
void claim_desktop_now(platform::App& app);

/// The run-event handler's Exit work: stops the local backend.
void on_exit(platform::App& app);

}  // namespace ruvo::core
