#pragma once
// The configuration record: the compiled, immutable settings of the shell host. Built once at
// startup from literals and build settings; nothing is read from the environment.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/window.hpp"

namespace ruvo::core {

/// Settings of the self-update service.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates with {{target}}, {{arch}}, ...
  std::string pubkey;                  // base64 of the minisign public-key file
};

struct Config {
  // Package
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string authors;

  /// The main window, created when the event loop is ready.
  platform::WindowOptions main_window;

  // Build
  std::string dev_url;
  std::string frontend_dist;

  // Packaging: the external executable installed beside the shell host.
  std::string backend_executable;

  /// Origin of the hosted API (accounts, conversations, releases).
  std::string hosted_api_origin;

  UpdaterSettings updater;
};

/// The label of the one window.
inline constexpr const char* k_main_window_label = "main";

/// Builds the record from this build's settings. Fails only on an invalid window address.
platform::Result<Config> build_config();

/// The release endpoint templates: the configured one, else the hosted API origin followed by
/// "/releases/{{target}}/{{arch}}/{{current_version}}" when that origin is https (releases
/// are never fetched over plain http), else none.
std::vector<std::string> updater_endpoints(std::string_view configured,
                                           std::string_view hosted_api_origin);

/// True for an absolute address "scheme://host..." with a non-empty host.
bool is_valid_address(const std::string& address);

}  // namespace ruvo::core
