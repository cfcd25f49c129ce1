#pragma once
// The HTTP application: two cpp-httplib listeners (127.0.0.1 and ::1, same port), the
// localhost defences on every request, the API router, then the front-end's static files.
#include <httplib.h>

#include <atomic>
#include <memory>

#include "core/result.h"
#include "http/connection_limits.h"
#include "http/router.h"
#include "http/static_files.h"

namespace ruvo::server::http {

class App {
 public:
  App(const Router& router, StaticFiles files, ConnectionRules rules = {});
  ~App();

  /// Binds both loopback addresses. Port 0 picks a free port (the same on both). IPv6 being
  /// unavailable is tolerated; the port being taken is an error.
  Status bind(int port);
  int port() const { return m_port.load(); }

  /// Serves until stop(); returns after both listeners have finished their requests.
  void run();
  /// Safe from any thread (the signal thread calls it).
  void stop();

  /// Everything a request goes through; public so tests can drive it without sockets.
  /// `reader` reads the body as it arrives (nullptr: the body is already in `req`).
  void handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader = nullptr) const;
  /// Host and CORS checks; true when the reply is already complete (refused or preflight).
  bool guard(const httplib::Request& req, httplib::Response& res) const;

 private:
  // The route of a request when it is open to any origin (Cors::AnyOrigin), else nullptr.
  const Router::Route* open_route(const httplib::Request& req) const;
  // `sock` receives the listening socket once the server binds.
  std::unique_ptr<httplib::Server> make_server(int& sock);
  const Router& m_router;
  StaticFiles m_files;
  std::unique_ptr<ConnectionLimits> m_limits;
  std::unique_ptr<httplib::Server> m_v4;
  std::unique_ptr<httplib::Server> m_v6;
  int m_v4_sock = -1;
  int m_v6_sock = -1;
  std::atomic<int> m_port{0};
};

}  // namespace ruvo::server::http
