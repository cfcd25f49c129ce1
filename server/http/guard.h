#pragma once
// Localhost defences that run before any route: the Host allowlist (DNS-rebinding defence)
// and the CORS origin allowlist. Pure functions so they are tested without sockets.
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::http {

/// True when `host` (the Host header) names this server: localhost, 127.0.0.1 or [::1] with
/// this port (case-insensitive name, port required unless it is 80).
bool host_allowed(std::string_view host, int port);

/// Origins that may call the server from a page: the shell's app origins, the Vite dev server
/// and this server itself (same-origin pages served at /).
std::vector<std::string> allowed_origins(int port);

/// True when `origin` is exactly one of allowed_origins(port). "null" and anything else: false.
bool origin_allowed(std::string_view origin, int port);

/// Headers a preflight may ask for; anything else makes the preflight fail.
bool request_headers_allowed(std::string_view access_control_request_headers);

inline constexpr const char* k_allowed_methods = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
inline constexpr const char* k_allowed_headers = "Authorization, Content-Type";

}  // namespace ruvo::server::http
