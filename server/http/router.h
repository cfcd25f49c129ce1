#pragma once
// Routes of the API families. Patterns are paths whose segments are literals or "{name}"
// placeholders ("/sessions/{id}/messages/{mid}/rate"); a literal beats a placeholder at the
// same position, so "/sessions/search" wins over "/sessions/{id}". A last segment "{name...}"
// takes the rest of the path (one segment or more, joined by "/").
#include <httplib.h>

#include <any>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::server::http {

enum class Method { Get, Post, Put, Patch, Delete };

/// How a route takes its request body.
enum class BodyKind {
  Json,    // read into Context::body (JSON, or empty)
  Upload,  // a multipart form: each file part streamed to a temporary file
};

/// Who may call a route. Declared with the route; checked before the body is read.
enum class Auth {
  User,       // a valid bearer token (the default)
  Public,     // anyone who passed the localhost defences
  Local,      // no token, but only a client running as this server's own OS user
  LocalUser,  // both: a client of this server's own OS user, with a valid bearer token
};

/// Which pages may read a route's replies from another origin.
enum class Cors {
  Allowlist,  // only the app's own origins (the default)
  AnyOrigin,  // any origin, "null" included, with "Access-Control-Allow-Origin: *" and no
              // credentials: for public files that sandboxed frames load
};

/// Bodies of JSON routes; anything larger is refused while it arrives.
inline constexpr size_t k_json_body_limit = 1024 * 1024;

/// What a route declares beside its handler.
struct RouteOptions {
  Auth auth = Auth::User;
  BodyKind body = BodyKind::Json;
  size_t max_body = k_json_body_limit;
  Cors cors = Cors::Allowlist;
};

/// One file of an upload, kept in a temporary file that goes away with the request.
struct UploadedFile {
  std::string field;     // the form field's name
  std::string filename;  // as the client named it
  std::filesystem::path path;
  size_t size = 0;
};

/// What a handler sees: the request, the response to fill, and the path placeholders.
struct Context {
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::pair<std::string, std::string>> params;
  /// The request body of a JSON route (already bounded by the route's limit).
  std::string body;
  /// The files of an upload route.
  std::vector<UploadedFile> files;
  /// The caller's account on Auth::User routes (0 elsewhere).
  std::int64_t user_id = 0;
  /// What the authenticator learnt about the caller (the auth family keeps its user record
  /// here, so handlers do not look the token up a second time).
  std::any caller;

  Context(const httplib::Request& rq, httplib::Response& rs) : req(rq), res(rs) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  /// Value of a path placeholder ("" when the pattern has none of that name).
  const std::string& param(std::string_view name) const;
  /// The uploaded file of a form field, or nullptr.
  const UploadedFile* file(std::string_view field) const;
};

using Handler = std::function<void(Context&)>;

/// Who is calling: the account id, or the 401 sentence.
struct Caller {
  std::int64_t user_id = 0;
  std::string refusal;  // empty when user_id is valid
  std::any detail;      // handed to Context::caller
};
using Authenticator = std::function<Caller(const httplib::Request&)>;
/// True when the connection comes from a process of this server's own OS user.
using LocalCheck = std::function<bool(const httplib::Request&)>;

class Router {
 public:
  struct Route {
    Method method;
    std::string pattern;
    std::vector<std::string> segments;  // "{x}" marks a placeholder
    RouteOptions options;
    Handler handler;
  };

  /// Adds a route. The same method and path twice (placeholders' names aside) is a
  /// programming error and throws std::logic_error, so the server fails at start.
  void add(Method method, std::string_view pattern, Handler handler, RouteOptions options = {});
  void get(std::string_view p, Handler h, RouteOptions o = {}) {
    add(Method::Get, p, std::move(h), o);
  }
  void post(std::string_view p, Handler h, RouteOptions o = {}) {
    add(Method::Post, p, std::move(h), o);
  }
  void put(std::string_view p, Handler h, RouteOptions o = {}) {
    add(Method::Put, p, std::move(h), o);
  }
  void patch(std::string_view p, Handler h, RouteOptions o = {}) {
    add(Method::Patch, p, std::move(h), o);
  }
  void del(std::string_view p, Handler h, RouteOptions o = {}) {
    add(Method::Delete, p, std::move(h), o);
  }

  enum class Outcome { Handled, WrongMethod, NoRoute };

  /// The best matching route for a path, with its placeholders filled in.
  struct Match {
    Outcome outcome = Outcome::NoRoute;
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> params;
  };
  Match find(Method method, std::string_view path) const;

  /// Runs a route's handler. A handler that throws becomes a 500 with a short sentence (the
  /// exception text goes to the log only), so handlers never break a connection.
  static void run(const Route& route, Context& ctx);

  /// How Auth::User and Auth::Local routes check their caller. Without them such routes
  /// refuse every call.
  void set_authenticator(Authenticator a) { m_authenticator = std::move(a); }
  void set_local_check(LocalCheck c) { m_local_check = std::move(c); }
  /// Applies the route's Auth to the request: true when it may go on, else the refusal is
  /// already in `ctx.res` (and `ctx.user_id` is set for Auth::User).
  bool admit(const Route& route, Context& ctx) const;

  /// find() then run(), for requests whose body is already in `req`.
  Outcome dispatch(Method method, const httplib::Request& req, httplib::Response& res) const;

  /// Every registered route, in registration order.
  const std::vector<Route>& routes() const { return m_routes; }
  /// The largest body any route accepts.
  size_t largest_body() const;

 private:
  std::vector<Route> m_routes;
  Authenticator m_authenticator;
  LocalCheck m_local_check;
};

/// Method name for messages and tables ("GET", ...).
const char* method_name(Method m);

/// Parses an HTTP method name (HEAD counts as GET).
bool parse_method(std::string_view name, Method& out);

}  // namespace ruvo::server::http
