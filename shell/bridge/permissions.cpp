/*
 * Decides whether a command call is admitted. classify_origin splits the page URL and the app
 * origin into scheme, host and port and compares them, glob_match tests window and webview labels,
 * and lookup_permission joins the command-table check, the origin class and the label patterns.
 * Every known command shares one entry, which admits only app content in the window "main".
 */
#include "permissions.hpp"

#include <algorithm>
#include <cctype>

#include "command_table.hpp"

namespace ruvo::bridge {
namespace {

// The cast to unsigned char keeps bytes above 0x7F within the range std::tolower accepts.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The parts of a URL that decide its origin. Userinfo is dropped so that
// "app://localhost@evil.example/" is seen as host evil.example, never as localhost.
struct OriginParts {
  std::string scheme;
  std::string host;
  std::string port;
  bool valid = false;
};

OriginParts parse_origin(std::string_view url) {
  OriginParts parts;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return parts;
  }
  // Scheme characters are limited to letters, digits, '+', '-' and '.'; anything else leaves the
  // parts invalid.
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return parts;
    }
  }
  parts.scheme = lower(url.substr(0, colon));
  auto rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    return parts;  // no authority: never an origin we admit
  }
  rest.remove_prefix(2);
  // The authority ends at the first '/', '?', '#' or backslash.
  auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // rfind takes the last '@', so with several '@' the host is whatever follows the final one.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  auto port_colon = authority.rfind(':');
  // Any ']' in the authority skips the port split, so a bracketed host keeps all of its colons.
  if (port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    parts.port = std::string(authority.substr(port_colon + 1));
    authority = authority.substr(0, port_colon);
  }
  parts.host = lower(authority);
  parts.valid = !parts.host.empty();
  return parts;
}

// Every command of the table has exactly this entry: app content in the window "main".
const PermissionEntry k_main_app_content{Context::AppContent, {"main"}, {}};

}  // namespace

Origin classify_origin(std::string_view url, std::string_view app_origin,
                       std::span<const std::string_view> scheme_names) {
  Origin remote{OriginKind::Remote, std::string(url)};
  auto page = parse_origin(url);
  auto app = parse_origin(app_origin);
  if (!page.valid || !app.valid || page.scheme != app.scheme) {
    return remote;
  }
  if (page.host == app.host && page.port == app.port) {
    return Origin{OriginKind::AppContent, {}};
  }
  if (page.port.empty()) {
    for (auto name : scheme_names) {
      if (page.host == lower(name) + ".localhost") {
        return Origin{OriginKind::AppContent, {}};
      }
    }
  }
  return remote;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Records where the star is and how far the text had got; on a later mismatch, matching
      // resumes just after the star with the star taking one more character.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  // Trailing stars match the empty remainder, so "*" matches "".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

std::vector<const PermissionEntry*> lookup_permission(std::string_view identifier,
                                                      std::string_view window,
                                                      std::string_view webview,
                                                      const Origin& origin) {
  // The denied table is empty in this program, so step one never refuses.
  std::vector<const PermissionEntry*> matches;
  // An identifier missing from the table yields no entry, which means refused.
  if (find_command(identifier) == nullptr) {
    return matches;
  }
  const PermissionEntry& entry = k_main_app_content;
  bool context_ok = entry.context == Context::AppContent && origin.kind == OriginKind::AppContent;
  auto any = [](const std::vector<std::string_view>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view p) { return glob_match(p, label); });
  };
  // Matching either the window list or the webview list is enough, but only for app content.
  if (context_ok && (any(entry.windows, window) || any(entry.webviews, webview))) {
    matches.push_back(&entry);
  }
  return matches;
}

}  // namespace ruvo::bridge
