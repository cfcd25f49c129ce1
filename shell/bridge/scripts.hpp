#pragma once
// The scripts the shell adds to every page at document start.

#include <string>
#include <string_view>
#include <vector>

namespace ruvo::bridge {

/// What the bridge set-up script is filled with.
struct ScriptSettings {
  std::string invoke_key;    // letters and digits only
  std::string handler_name;  // the transport's message handler name
  std::string path_sep = "/";
  std::string path_delimiter = ":";
  bool freeze_prototype = false;  // prepend a statement freezing Object.prototype
};

/// The page scripts in injection order: bridge set-up, then the event, window, shell and
/// dialog services' scripts.
std::vector<std::string> injected_scripts(const ScriptSettings& settings);

/// A random invoke key (hex of 128 bits from the system's random source).
std::string make_invoke_key();

}  // namespace ruvo::bridge
