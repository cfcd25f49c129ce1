#pragma once
// Puts the page bridge into the application: the message handler, the page scripts and the
// router that serves them.

#include <optional>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "router.hpp"

namespace ruvo::bridge {

/// The transport's message handler name (window.webkit.messageHandlers.<name>).
inline constexpr const char* k_handler_name = "ruvo";

/// What the bridge is installed with.
struct InstallSettings {
  AppFacts app;
  OpenScope open_scope = OpenScope::default_scope();
  bool freeze_prototype = false;
  /// Window labels the window queries list.
  std::vector<std::string> window_labels{"main"};
};

/// Installs the bridge before the first window is created and returns its router, which
/// lives as long as `app` (other modules bind their commands on it).
platform::Result<Router*> install(platform::App& app, InstallSettings settings);

/// The router installed on `app`, or nullptr.
Router* installed_router(platform::App& app);

}  // namespace ruvo::bridge
