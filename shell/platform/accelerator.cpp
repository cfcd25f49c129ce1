/*
 * Parses a hotkey text such as "ctrl+alt+n" into modifier bits and one key. The text is split on
 * '+' and each part is lowercased. Known modifier names set a bit, and any other part becomes the
 * key, which must be the last part.
 */
#include <algorithm>
#include <cctype>

#include "global_hotkey.hpp"

namespace ruvo::platform {

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // With no further '+', the part runs to the end of the text.
    std::string part(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // Lowercasing makes "Control+Shift+F5" read as ctrl, shift and key "f5".
    std::transform(part.begin(), part.end(), part.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Catches the empty text, a leading or trailing '+' and "++"; for example, "ctrl+" fails on
    // its second, empty part.
    if (part.empty()) {
      return fail("invalid hotkey \"" + std::string(text) + "\": empty part");
    }
    // Any part after the key fails, so "n+ctrl" and "a+b" are rejected when their second part is
    // read.
    if (!accelerator.key.empty()) {
      return fail("invalid hotkey \"" + std::string(text) + "\": the key must come last");
    }
    unsigned bit = 0;
    if (part == "ctrl" || part == "control") {
      bit = k_mod_ctrl;
    } else if (part == "alt") {
      bit = k_mod_alt;
    } else if (part == "shift") {
      bit = k_mod_shift;
    } else if (part == "super") {
      bit = k_mod_super;
    }
    if (bit != 0) {
      if ((accelerator.modifiers & bit) != 0) {
        return fail("invalid hotkey \"" + std::string(text) + "\": repeated " + part);
      }
      accelerator.modifiers |= bit;
    } else {
      // Key names are not checked; any non-modifier word is accepted.
      accelerator.key = part;
    }
    if (plus == std::string_view::npos) {
      break;
    }
    start = plus + 1;
  }
  // Reached by texts made only of modifiers, such as "ctrl+alt".
  if (accelerator.key.empty()) {
    return fail("invalid hotkey \"" + std::string(text) + "\": no key");
  }
  return accelerator;
}

}  // namespace ruvo::platform
