#pragma once
// Routes of the API families. Patterns are paths whose segments are literals or "{name}"
// placeholders ("/sessions/{id}/messages/{mid}/rate"); a literal beats a placeholder at the
// same position, so "/sessions/search" wins over "/sessions/{id}".
#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::server::http {

enum class Method { Get, Post, Put, Patch, Delete };

/// What a handler sees: the request, the response to fill, and the path placeholders.
struct Context {
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::pair<std::string, std::string>> params;

  /// Value of a path placeholder ("" when the pattern has none of that name).
  const std::string& param(std::string_view name) const;
};

using Handler = std::function<void(Context&)>;

class Router {
 public:
  void add(Method method, std::string_view pattern, Handler handler);
  void get(std::string_view p, Handler h) { add(Method::Get, p, std::move(h)); }
  void post(std::string_view p, Handler h) { add(Method::Post, p, std::move(h)); }
  void put(std::string_view p, Handler h) { add(Method::Put, p, std::move(h)); }
  void patch(std::string_view p, Handler h) { add(Method::Patch, p, std::move(h)); }
  void del(std::string_view p, Handler h) { add(Method::Delete, p, std::move(h)); }

  enum class Outcome { Handled, WrongMethod, NoRoute };

  /// Runs the best matching handler. A handler that throws becomes a 500 with a short
  /// sentence (the exception text goes to the log only), so handlers never break a connection.
  Outcome dispatch(Method method, const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    Method method;
    std::vector<std::string> segments;  // "{x}" marks a placeholder
    Handler handler;
  };
  std::vector<Route> m_routes;
};

/// Parses an HTTP method name (HEAD counts as GET).
bool parse_method(std::string_view name, Method& out);

}  // namespace ruvo::server::http
