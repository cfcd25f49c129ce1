/*
 * Pure string checks run before routing. The Host header must name a loopback address with this
 * server's port, an Origin must equal one entry of a fixed list, and a preflight may request only
 * two headers. Lowercasing and trimming are shared helpers. Comparison is exact after normalising,
 * so suffixes, extra userinfo and unbracketed IPv6 all fail.
 */
#include "http/guard.h"

#include <algorithm>
#include <cctype>

namespace ruvo::server::http {

namespace {
// Goes through unsigned char, because std::tolower on a negative char is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips only spaces and tabs, the whitespace allowed around header values and list items.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}
}  // namespace

// Example with port 8000: " LocalHost:8000" becomes "localhost:8000" and matches. "localhost"
// alone matches only when the port is 80.
bool host_allowed(std::string_view host_header, int port) {
  std::string host = lower(trim(host_header));
  if (host.empty()) {
    return false;
  }
  const std::string p = std::to_string(port);
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (host == std::string(name) + ":" + p) {
      return true;
    }
    if (port == 80 && host == name) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> allowed_origins(int port) {
  const std::string p = std::to_string(port);
  std::vector<std::string> out = {
      "app://localhost",
      "http://app.localhost",
      "http://localhost:" + p,
      "http://127.0.0.1:" + p,
      "http://[::1]:" + p,
  };
  // RUVO_DEV_ORIGINS is a build-time switch that adds the two dev-server origins on port 5173.
  if (RUVO_DEV_ORIGINS) {
    out.push_back("http://localhost:5173");
    out.push_back("http://127.0.0.1:5173");
  }
  return out;
}

bool origin_allowed(std::string_view origin, int port) {
  // Origins are compared exactly as browsers serialise them (lower-case scheme and host).
  for (const auto& o : allowed_origins(port)) {
    if (origin == o) {
      return true;
    }
  }
  return false;
}

bool request_headers_allowed(std::string_view list) {
  size_t start = 0;
  // Using <= means the item after the last comma is still examined. Empty items from "", ",," or a
  // trailing comma are skipped. "authorization, x-evil" fails at x-evil.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item =
        trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                 : comma - start));
    std::string h = lower(item);
    if (!h.empty() && h != "authorization" && h != "content-type") {
      return false;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return true;
}

}  // namespace ruvo::server::http
