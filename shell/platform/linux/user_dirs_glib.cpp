/*
 * Maps each UserDir value to a path that GLib reports, and turns a null or empty answer into
 * nullopt so that callers never get an empty path. The XDG special folders come from
 * g_get_user_special_dir. Downloads falls back to a folder below home, and Fonts is built below
 * the data directory.
 */
#include <glib.h>

#include "platform/user_dirs.hpp"

namespace ruvo::platform {

namespace {

// Both null and "" mean unknown, so a returned string is never empty.
std::optional<std::string> text(const gchar* value) {
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> special(GUserDirectory which) {
  return text(g_get_user_special_dir(which));
}

// Appends name to base as it is, so name must carry its own leading slash: base "/home/u" with
// "/Downloads" gives "/home/u/Downloads". An unknown base stays nullopt.
std::optional<std::string> below(const gchar* base, const char* name) {
  auto dir = text(base);
  if (dir) {
    *dir += name;
  }
  return dir;
}

}  // namespace

std::optional<std::string> user_dir(UserDir which) {
  switch (which) {
    case UserDir::Home:
      return text(g_get_home_dir());
    case UserDir::Cache:
      return text(g_get_user_cache_dir());
    case UserDir::Config:
      return text(g_get_user_config_dir());
    case UserDir::Data:
      return text(g_get_user_data_dir());
    case UserDir::State:
      return text(g_get_user_state_dir());
    case UserDir::Runtime:
      return text(g_get_user_runtime_dir());
    case UserDir::Temp:
      return text(g_get_tmp_dir());
    case UserDir::Desktop:
      return special(G_USER_DIRECTORY_DESKTOP);
    case UserDir::Documents:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case UserDir::Downloads:
      if (auto dir = special(G_USER_DIRECTORY_DOWNLOAD)) {
        return dir;
      }
      return below(g_get_home_dir(), "/Downloads");
    case UserDir::Music:
      return special(G_USER_DIRECTORY_MUSIC);
    case UserDir::Pictures:
      return special(G_USER_DIRECTORY_PICTURES);
    case UserDir::Public:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case UserDir::Templates:
      return special(G_USER_DIRECTORY_TEMPLATES);
    case UserDir::Videos:
      return special(G_USER_DIRECTORY_VIDEOS);
    case UserDir::Fonts:
      return below(g_get_user_data_dir(), "/fonts");
  }
  // Reached only with a UserDir value that no case names.
  return std::nullopt;
}

}  // namespace ruvo::platform
