/*
 * Checks same_user_peer end to end. A running App serves a Local-auth route, and curl calls it
 * once as the server's own user and once as uid 65534; a made-up request is also checked.
 */
#include "http/connection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "http/app.h"

namespace ruvo::server::http {
namespace {

// Runs curl (optionally as another OS user through setpriv) and returns the status code.
std::string curl_status(int port, const std::string& as_user_prefix) {
  // -w prints only the status code. A failed connection gives something other than "200" or "403",
  // so the expectations fail.
  std::string cmd = as_user_prefix + "curl -s -o /dev/null -w '%{http_code}' --max-time 10 " +
                    "http://127.0.0.1:" + std::to_string(port) + "/local 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64];
    while (fgets(buf, sizeof buf, p) != nullptr) {
      out += buf;
    }
    pclose(p);
  }
  return out;
}

TEST(SameUserPeer, LocalRoutesAnswerOnlyTheServersOwnUser) {
  // setpriv can switch to another uid only when run as root.
  if (geteuid() != 0) {
    GTEST_SKIP() << "running a client as another user needs root";
  }
  Router router;
  router.get("/local", [](Context& ctx) { ctx.res.set_content("ok", "text/plain"); },
             {.auth = Auth::Local});
  router.set_local_check(same_user_peer);
  App app(router, StaticFiles("/nonexistent"));
  // Port 0 lets the OS choose a free port, which app.port() reads back.
  ASSERT_TRUE(app.bind(0).ok());
  std::thread server([&] { app.run(); });
  EXPECT_EQ(curl_status(app.port(), ""), "200");
  // uid 65534 differs from the server's root uid, so the kernel reports another owner and the
  // route answers 403.
  EXPECT_EQ(curl_status(app.port(), "setpriv --reuid=65534 --regid=65534 --clear-groups "), "403");
  app.stop();
  server.join();
}

TEST(SameUserPeer, AnUnknownConnectionIsNobodysOwn) {
  // No socket matches these address pairs, so no owner is found.
  httplib::Request req;  // made up: no such socket exists
  req.remote_addr = "127.0.0.1";
  req.remote_port = 1;
  req.local_addr = "127.0.0.1";
  req.local_port = 2;
  EXPECT_FALSE(same_user_peer(req));
}

}  // namespace
}  // namespace ruvo::server::http
