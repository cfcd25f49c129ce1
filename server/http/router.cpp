/*
 * Matches request paths against registered patterns, applies each route's Auth, then runs its
 * handler with a Context holding placeholders and body. add() splits a pattern into segments and
 * throws on a second route with the same method and shape. find() picks the most literal match,
 * and dispatch() chains find, admit and run. Context deletes its upload temporary files when
 * destroyed.
 */
#include "http/router.h"

#include <algorithm>
#include <stdexcept>

#include "core/log.h"
#include "http/response.h"

namespace ruvo::server::http {

namespace {
// Splits on '/' and drops empty pieces, so "/sessions/abc/" and "//sessions//abc" both give
// {"sessions", "abc"} and "/" gives none; the views point into path, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') {
      ++i;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      j = path.size();
    }
    if (j > i) {
      out.push_back(path.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

bool is_placeholder(const std::string& s) {
  return s.size() >= 2 && s.front() == '{' && s.back() == '}';
}

bool is_rest(const std::string& s) { return is_placeholder(s) && s.ends_with("...}"); }

// Strips the braces and, for a rest placeholder, the "..." too: "{path...}" has 9 characters, so
// substr(1, 4) gives "path"; "{id}" gives substr(1, 2), "id".
std::string placeholder_name(const std::string& s) {
  return s.substr(1, s.size() - (is_rest(s) ? 5 : 2));
}
}  // namespace

// Deletes each upload's temporary file; the error_code overload keeps a failed removal from
// throwing out of the destructor.
Context::~Context() {
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f.path, ec);
  }
}

const UploadedFile* Context::file(std::string_view field) const {
  for (const auto& f : files) {
    if (f.field == field) {
      return &f;
    }
  }
  return nullptr;
}

const std::string& Context::param(std::string_view name) const {
  // A static empty string, so the returned reference stays valid after the call.
  static const std::string k_empty;
  for (const auto& [k, v] : params) {
    if (k == name) {
      return v;
    }
  }
  return k_empty;
}

void Router::add(Method method, std::string_view pattern, Handler handler,
                 RouteOptions options) {
  Route r{method, std::string(pattern), {}, options, std::move(handler)};
  for (auto s : split_path(pattern)) {
    r.segments.emplace_back(s);
  }
  // Reduces segments to a key where placeholder names vanish: "/sessions/{id}" and
  // "/sessions/{sid}" both become "/sessions/{}" and collide, while "{x}" and "{x...}" stay apart
  // as "{}" and "{...}".
  auto shape = [](const std::vector<std::string>& segs) {
    std::string out;
    for (const auto& s : segs) {
      out += "/" + (is_rest(s) ? std::string("{...}") : is_placeholder(s) ? std::string("{}") : s);
    }
    return out;
  };
  for (const auto& other : m_routes) {
    if (other.method == method && shape(other.segments) == shape(r.segments)) {
      throw std::logic_error(std::string("two routes for ") + method_name(method) + " " +
                             std::string(pattern));
    }
  }
  m_routes.push_back(std::move(r));
}

size_t Router::largest_body() const {
  // Starts from the JSON limit, so the result is never below it, even with no routes.
  size_t largest = k_json_body_limit;
  for (const auto& r : m_routes) {
    largest = std::max(largest, r.options.max_body);
  }
  return largest;
}

Router::Match Router::find(Method method, std::string_view path) const {
  // A trailing slash is tolerated; empty segments ("//") are not meaningful.
  auto parts = split_path(path);
  Match m;
  std::vector<bool> best_shape;
  bool path_matched = false;
  for (const Route& r : m_routes) {
    const bool rest = !r.segments.empty() && is_rest(r.segments.back());
    // A rest route needs at least as many parts as segments, since its last segment takes one or
    // more; other routes need exactly as many. "/files" has one part and misses
    // "/files/{path...}".
    if (rest ? parts.size() < r.segments.size() : r.segments.size() != parts.size()) {
      continue;
    }
    std::vector<bool> shape;
    bool ok = true;
    for (size_t i = 0; i < r.segments.size() && ok; ++i) {
      if (is_placeholder(r.segments[i])) {
        shape.push_back(false);
      } else {
        ok = r.segments[i] == parts[i];
        shape.push_back(true);
      }
    }
    if (!ok) {
      continue;
    }
    // Set before the method check, so a path known under another method yields WrongMethod rather
    // than NoRoute.
    path_matched = true;
    if (r.method != method) {
      continue;
    }
    // Shapes compare lexicographically with literal (true) above placeholder (false), so the first
    // position where they differ decides. "/sessions/search" gives {true,true} and beats
    // "/sessions/{id}" with {true,false}. Equal shapes keep the route registered first, since only
    // a strictly greater shape replaces it.
    if (m.route == nullptr || shape > best_shape) {
      m.route = &r;
      best_shape = std::move(shape);
    }
  }
  if (m.route == nullptr) {
    m.outcome = path_matched ? Outcome::WrongMethod : Outcome::NoRoute;
    return m;
  }
  m.outcome = Outcome::Handled;
  const auto& segs = m.route->segments;
  for (size_t i = 0; i < segs.size(); ++i) {
    // The rest placeholder joins its own part and every later one: "/files/a/b/c.js" against
    // "/files/{path...}" gives path = "a/b/c.js".
    if (is_rest(segs[i])) {
      std::string joined;
      for (size_t j = i; j < parts.size(); ++j) {
        joined += (j == i ? "" : "/") + std::string(parts[j]);
      }
      m.params.emplace_back(placeholder_name(segs[i]), std::move(joined));
    } else if (is_placeholder(segs[i])) {
      m.params.emplace_back(placeholder_name(segs[i]), std::string(parts[i]));
    }
  }
  return m;
}

bool Router::admit(const Route& route, Context& ctx) const {
  switch (route.options.auth) {
    case Auth::Public:
      return true;
    case Auth::Local:
      if (m_local_check && m_local_check(ctx.req)) {
        return true;
      }
      send_error(ctx.res, 403, "This address only answers programs of the user running ruvo.");
      return false;
    case Auth::LocalUser:
      // The OS user first: another user of the machine learns nothing about tokens.
      if (!m_local_check || !m_local_check(ctx.req)) {
        send_error(ctx.res, 403, "This address only answers programs of the user running ruvo.");
        return false;
      }
      // Past the OS-user check, LocalUser needs a valid token exactly as User does.
      [[fallthrough]];
    case Auth::User: {
      if (!m_authenticator) {
        send_error(ctx.res, 401, "Sign in to continue.");
        return false;
      }
      Caller c = m_authenticator(ctx.req);
      // Either a refusal text or a non-positive id refuses; the authenticator's own sentence is
      // sent when it gave one.
      if (!c.refusal.empty() || c.user_id <= 0) {
        send_error(ctx.res, 401, c.refusal.empty() ? "Sign in to continue." : c.refusal);
        return false;
      }
      ctx.user_id = c.user_id;
      ctx.caller = std::move(c.detail);
      return true;
    }
  }
  return false;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "?";
}

void Router::run(const Route& route, Context& ctx) {
  try {
    route.handler(ctx);
  } catch (const std::exception& e) {
    log_line(std::string("handler failed: ") + e.what());
    send_error(ctx.res, 500, "Something went wrong in the local server. Please try again.");
  } catch (...) {
    log_line("handler failed with an unknown exception");
    send_error(ctx.res, 500, "Something went wrong in the local server. Please try again.");
  }
}

Router::Outcome Router::dispatch(Method method, const httplib::Request& req,
                                 httplib::Response& res) const {
  // Returns Handled even when admit refused, because the refusal reply is already written to res.
  auto m = find(method, req.path);
  if (m.route == nullptr) {
    return m.outcome;
  }
  Context ctx(req, res);
  ctx.params = std::move(m.params);
  ctx.body = req.body;
  if (admit(*m.route, ctx)) {
    run(*m.route, ctx);
  }
  return Outcome::Handled;
}

bool parse_method(std::string_view name, Method& out) {
  // HEAD is served by the GET routes.
  if (name == "GET" || name == "HEAD") {
    out = Method::Get;
  } else if (name == "POST") {
    out = Method::Post;
  } else if (name == "PUT") {
    out = Method::Put;
  } else if (name == "PATCH") {
    out = Method::Patch;
  } else if (name == "DELETE") {
    out = Method::Delete;
  } else {
    return false;
  }
  return true;
}

}  // namespace ruvo::server::http
