#include "open_scope.hpp"

#include <regex.h>

#include <memory>

namespace ruvo::bridge {
namespace {

// POSIX extended regular expressions (glibc understands \w) rather than std::regex: std::regex
// recurses per character and a long page-supplied path would exhaust the stack.
bool posix_match(const std::string& pattern, std::string_view text) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    return false;  // an unusable custom pattern admits nothing
  }
  std::unique_ptr<regex_t, void (*)(regex_t*)> guard(&re, regfree);
  std::string subject(text);
  return regexec(&re, subject.c_str(), 0, nullptr, 0) == 0;
}

// Control characters have no business in an address handed to the system's handler: a line
// break or an escape would be read by the handler as something other than what the pattern
// judged (the pattern's "." matches them all). C1 controls (U+0080..U+009F) count too.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

OpenScope OpenScope::default_scope() { return OpenScope(std::string(k_default_pattern)); }

OpenScope OpenScope::from_bool(bool enabled) {
  return enabled ? default_scope() : OpenScope(std::nullopt);
}

OpenScope OpenScope::custom(std::string_view pattern) {
  return OpenScope("^" + std::string(pattern) + "$");
}

std::optional<std::string> OpenScope::validate(std::string_view path) const {
  if (!m_pattern) {
    return std::string("Opening paths from the page is disabled");
  }
  // Refused before the pattern runs; a NUL would also hide the rest of the path from the
  // matcher but not from the caller.
  bool ok = !has_control_character(path) && posix_match(*m_pattern, path);
  if (ok) {
    return std::nullopt;
  }
  return "Scoped command argument at position 0 was found, but failed regex validation " +
         *m_pattern;
}

}  // namespace ruvo::bridge
