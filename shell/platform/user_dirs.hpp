#pragma once
// The user's well-known folders as the desktop defines them (XDG base and user directories).

#include <optional>
#include <string>

namespace ruvo::platform {

enum class UserDir {
  Home,
  Cache,
  Config,
  Data,
  State,
  Runtime,
  Temp,  // base folders
  Desktop,
  Documents,
  Downloads,
  Music,
  Pictures,
  Public,
  Templates,
  Videos,  // user folders
  Fonts,
};

/// The folder's absolute path, or nullopt when the session defines none (the downloads folder
/// falls back to ~/Downloads, as file managers do).
std::optional<std::string> user_dir(UserDir which);

}  // namespace ruvo::platform
