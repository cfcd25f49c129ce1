/*
 * Builds the shell's fixed configuration record from literals and build settings and checks it.
 * build_config fills package, window, build and updater fields, derives the release endpoints
 * through updater_endpoints and the window address from the start URL or the app origin, then
 * validates. is_valid_address requires a letter-led scheme of letters, digits, '+', '-' or '.', a
 * non-empty host and no spaces or control characters anywhere.
 */
#include "config.hpp"

#include <cctype>

#include "build_settings.hpp"
#include "platform/web.hpp"

namespace ruvo::core {

bool is_valid_address(const std::string& address) {
  const auto colon = address.find("://");
  // No "://" or nothing before it (position 0) means there is no scheme.
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  if (!std::isalpha(static_cast<unsigned char>(address[0]))) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = address[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  const std::size_t host_start = colon + 3;
  const auto host_end = address.find_first_of("/?#", host_start);
  const std::size_t host_len =
      (host_end == std::string::npos ? address.size() : host_end) - host_start;
  if (host_len == 0) {
    return false;
  }
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> updater_endpoints(std::string_view configured,
                                           std::string_view hosted_api_origin) {
  // A configured endpoint wins unchanged, even plain http; refusing it is left to the updater
  // settings check.
  if (!configured.empty()) {
    return {std::string(configured)};
  }
  if (!hosted_api_origin.starts_with("https://")) {
    return {};
  }
  while (hosted_api_origin.ends_with('/')) {
    hosted_api_origin.remove_suffix(1);
  }
  return {std::string(hosted_api_origin) + "/releases/{{target}}/{{arch}}/{{current_version}}"};
}

platform::Result<Config> build_config() {
  Config config;
  config.product_name = "ruvo";
  config.version = "0.5.41";
  config.identifier = std::string(build_settings::k_identifier);
  config.description = "ruvo desktop";
  config.package_name = "ruvo-ai";
  config.authors = "";

  auto& window = config.main_window;
  window.label = k_main_window_label;
  window.title = "ruvo";
  // An empty start URL falls back to the app scheme's origin plus "/".
  window.url = build_settings::k_start_url.empty()
                   ? std::string(platform::k_app_origin) + "/"
                   : std::string(build_settings::k_start_url);
  window.width = 1200;
  window.height = 800;
  window.min_width = 600;
  window.min_height = 480;
  window.centered = false;
  window.resizable = true;
  window.visible = true;
  window.decorations = true;
  window.devtools = build_settings::k_devtools;

  config.dev_url = "http://localhost:5173/";
  config.frontend_dist = "../dist";
  config.backend_executable = "binaries/ruvo-backend";
  config.hosted_api_origin = std::string(build_settings::k_hosted_api_origin);
  config.updater.endpoints =
      updater_endpoints(build_settings::k_updater_endpoint, config.hosted_api_origin);
  config.updater.pubkey = std::string(build_settings::k_updater_pubkey);

  // Validation runs after every field is set; only the window address and an empty identifier can
  // fail.
  if (!is_valid_address(window.url)) {
    return platform::fail("invalid main window address: " + window.url);
  }
  if (config.identifier.empty()) {
    return platform::fail("empty application identifier");
  }
  return config;
}

}  // namespace ruvo::core
