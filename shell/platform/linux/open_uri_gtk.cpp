// Handing addresses to the desktop through GIO. GLib reaps what it spawns.

#include <gio/gio.h>

#include <array>
#include <string_view>
#include <vector>

#include "../open_uri.hpp"

namespace ruvo::platform {
namespace {

// The page names the program, so it may only pick one of these browsers.
constexpr std::array<std::string_view, 5> k_known_programs = {
    "firefox", "chromium", "google-chrome", "xdg-open", "gio"};

}  // namespace

std::optional<std::string> open_with_system(const std::string& uri,
                                            const std::optional<std::string>& with) {
  GError* error = nullptr;
  if (with) {
    bool known = false;
    for (auto p : k_known_programs) {
      known = known || *with == p;
    }
    if (!known) {
      return "unknown program for open: " + *with;
    }
    std::string program = *with;
    const bool is_gio = program == "gio";
    std::vector<const gchar*> argv{program.c_str()};
    if (is_gio) {
      argv.push_back("open");
    }
    argv.push_back(uri.c_str());
    argv.push_back(nullptr);
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                       nullptr, nullptr, nullptr, &error)) {
      std::string message = error->message;
      g_error_free(error);
      return message;
    }
    return std::nullopt;
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "no handler for " + uri;
    if (error != nullptr) {
      g_error_free(error);
    }
    return message;
  }
  return std::nullopt;
}

}  // namespace ruvo::platform
