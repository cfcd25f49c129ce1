/*
 * Parses Semantic Versioning text into a Version with a forward-only Parser that holds a view of
 * the input and a cursor. parse_version drives it through the major, minor and patch numbers, then
 * an optional '-' pre-release list and an optional '+' build list, and rejects any leftover
 * characters. Each error message names the part being parsed. compare_precedence orders the number
 * triple and then the pre-release lists, and compare_with_build adds the build list as a last
 * tie-break. Both rank lists through compare_lists and compare_identifier.
 */
#include "version.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace ruvo::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Control characters and DEL appear as a quoted hex escape, so a tab becomes '\x09'. Other bytes
// are quoted as they are.
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
    return std::string("'") + buf + "'";
  }
  return std::string("'") + c + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  // Consumes the longest run of digits. An empty run reports whatever the cursor stopped on. A
  // lone "0" is accepted but "01" is rejected. from_chars fails for values beyond 64 bits, such as
  // 99999999999999999999.
  Result<std::uint64_t> number(const char* what) {
    std::size_t start = m_pos;
    while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
      ++m_pos;
    }
    if (m_pos == start) {
      return unexpected(what);
    }
    std::string_view digits = m_text.substr(start, m_pos - start);
    if (digits.size() > 1 && digits[0] == '0') {
      return Error{std::string("invalid leading zero in ") + what};
    }
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return Error{std::string("value of ") + what + " is too large"};
    }
    return value;
  }

  // Reads dot-separated identifiers and stops, without consuming it, at the first character that
  // is neither an identifier character nor a separating dot, so '+' is left for the caller. If a
  // segment starts with no identifier characters, it is an empty segment when the cursor is at the
  // end, '.' or '+', and an unexpected character otherwise. For example, "1.2.3-a..b" fails at the
  // second dot.
  Result<std::vector<std::string>> identifiers(const char* what, bool numeric_rules) {
    std::vector<std::string> out;
    while (true) {
      std::size_t start = m_pos;
      while (m_pos < m_text.size() && is_ident_char(m_text[m_pos])) {
        ++m_pos;
      }
      if (m_pos == start) {
        if (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != '+') {
          return Error{"unexpected character " + describe(m_text[m_pos]) + " while parsing " +
                       what};
        }
        return Error{std::string("empty identifier segment in ") + what};
      }
      std::string_view id = m_text.substr(start, m_pos - start);
      // Leading zeros are refused only for all-digit identifiers under numeric_rules, so "0a"
      // passes, and so does build metadata "001".
      if (numeric_rules && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        return Error{std::string("invalid leading zero in ") + what};
      }
      out.emplace_back(id);
      if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        ++m_pos;
        continue;
      }
      return out;
    }
  }

  bool eat(char c) {
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }
  bool done() const { return m_pos == m_text.size(); }
  // Reads past the end when the input is exhausted, so call it only while done() is false.
  char peek() const { return m_text[m_pos]; }

  Error unexpected(const char* what) const {
    if (m_pos >= m_text.size()) {
      return Error{std::string("unexpected end of input while parsing ") + what};
    }
    return Error{"unexpected character " + describe(m_text[m_pos]) + " while parsing " + what};
  }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
};

// Returns -1, 0 or 1. All-digit identifiers rank before all others. Two all-digit identifiers
// compare by value: once leading zeros are stripped, the shorter string is smaller, so "2" < "11",
// and strings of equal length compare as text.
int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a);
  bool bn = all_digits(b);
  if (an && bn) {
    // Numeric identifiers: compare by length first (no leading zeros in pre-release; for
    // build metadata, strip them so that 01 and 1 compare by value, then by text).
    std::string_view as = a, bs = b;
    while (as.size() > 1 && as[0] == '0') as.remove_prefix(1);
    while (bs.size() > 1 && bs[0] == '0') bs.remove_prefix(1);
    if (as.size() != bs.size()) {
      return as.size() < bs.size() ? -1 : 1;
    }
    int c = as.compare(bs);
    if (c != 0) {
      return c < 0 ? -1 : 1;
    }
    // Equal values spelled differently still get an order, with "01" before "1", so 0 comes back
    // only for identical strings.
    c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (an != bn) {
    return an ? -1 : 1;
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Stops at the first differing pair. If one list is a prefix of the other, the shorter list ranks
// lower, as "alpha" < "alpha.1".
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int c = compare_identifier(a[i], b[i]);
    if (c != 0) {
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." +
                    std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += (i == 0 ? "-" : ".") + pre[i];
  }
  for (std::size_t i = 0; i < build.size(); ++i) {
    out += (i == 0 ? "+" : ".") + build[i];
  }
  return out;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) {
    return Error{"empty string, expected a semver version"};
  }
  Parser p(text);
  Version v;
  auto major = p.number("major version number");
  if (!major) return Error{major.error()};
  if (!p.eat('.')) return p.unexpected("major version number");
  auto minor = p.number("minor version number");
  if (!minor) return Error{minor.error()};
  if (!p.eat('.')) return p.unexpected("minor version number");
  auto patch = p.number("patch version number");
  if (!patch) return Error{patch.error()};
  v.major = major.value();
  v.minor = minor.value();
  v.patch = patch.value();
  // A pre-release list must come before build metadata. In "1.2.3+a-b" this check fails, and the
  // '-' stays inside the build identifier.
  if (p.eat('-')) {
    auto pre = p.identifiers("pre-release identifier", true);
    if (!pre) return Error{pre.error()};
    v.pre = std::move(pre).value();
  }
  if (p.eat('+')) {
    auto build = p.identifiers("build metadata", false);
    if (!build) return Error{build.error()};
    v.build = std::move(build).value();
  }
  // Also catches a second '+', as in "1.2.3+a+b", because identifiers leaves that '+' unconsumed.
  if (!p.done()) {
    return Error{"unexpected character " + describe(p.peek()) + " after patch version number"};
  }
  return v;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release ranks above one with.
  if (a.pre.empty() || b.pre.empty()) {
    return a.pre.empty() <=> b.pre.empty();
  }
  return compare_lists(a.pre, b.pre);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace ruvo::updater
