#include "http/router.h"

#include "core/log.h"
#include "http/response.h"

namespace ruvo::server::http {

namespace {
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
}  // namespace

const std::string& Context::param(std::string_view name) const {
  static const std::string k_empty;
  for (const auto& [k, v] : params) {
    if (k == name) {
      return v;
    }
  }
  return k_empty;
}

void Router::add(Method method, std::string_view pattern, Handler handler) {
  Route r{method, {}, std::move(handler)};
  for (auto s : split_path(pattern)) {
    r.segments.emplace_back(s);
  }
  m_routes.push_back(std::move(r));
}

Router::Outcome Router::dispatch(Method method, const httplib::Request& req,
                                 httplib::Response& res) const {
  // A trailing slash is tolerated; empty segments ("//") are not meaningful.
  auto parts = split_path(req.path);
  const Route* best = nullptr;
  std::vector<bool> best_shape;
  bool path_matched = false;
  for (const Route& r : m_routes) {
    if (r.segments.size() != parts.size()) {
      continue;
    }
    std::vector<bool> shape;
    bool ok = true;
    for (size_t i = 0; i < parts.size() && ok; ++i) {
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
    path_matched = true;
    if (r.method != method) {
      continue;
    }
    if (best == nullptr || shape > best_shape) {
      best = &r;
      best_shape = std::move(shape);
    }
  }
  if (best == nullptr) {
    return path_matched ? Outcome::WrongMethod : Outcome::NoRoute;
  }
  Context ctx{req, res, {}};
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& s = best->segments[i];
    if (is_placeholder(s)) {
      ctx.params.emplace_back(s.substr(1, s.size() - 2), std::string(parts[i]));
    }
  }
  try {
    best->handler(ctx);
  } catch (const std::exception& e) {
    log_line(std::string("handler failed: ") + e.what());
    send_error(res, 500, "Something went wrong in the local server. Please try again.");
  } catch (...) {
    log_line("handler failed with an unknown exception");
    send_error(res, 500, "Something went wrong in the local server. Please try again.");
  }
  return Outcome::Handled;
}

bool parse_method(std::string_view name, Method& out) {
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
