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
  // A NUL would hide the rest of the path from the matcher but not from the caller.
  bool ok = path.find('\0') == std::string_view::npos && posix_match(*m_pattern, path);
  if (ok) {
    return std::nullopt;
  }
  return "Scoped command argument at position 0 was found, but failed regex validation " +
         *m_pattern;
}

}  // namespace ruvo::bridge
