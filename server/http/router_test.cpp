/*
 * Tests routing through dispatch with an authenticator that admits every caller. It covers the
 * literal-over-placeholder choice, placeholder and rest extraction, and WrongMethod versus
 * NoRoute. It also checks the 500 sentence from a throwing handler and that RouteOptions are
 * reachable through find().
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ruvo::server::http {
namespace {

httplib::Request request(const std::string& path) {
  httplib::Request r;
  r.path = path;
  return r;
}

// Routing itself, with every caller admitted.
Router admitting_router() {
  Router router;
  // Routes default to Auth::User, so without an authenticator each dispatch would end in a 401
  // instead of reaching the handler; id 1 passes the positive-id check.
  router.set_authenticator([](const httplib::Request&) { return Caller{1, {}}; });
  return router;
}

TEST(Router, LiteralBeatsPlaceholderAndParamsAreExtracted) {
  Router router = admitting_router();
  std::string seen;
  router.get("/sessions/{id}", [&](Context& c) { seen = "one:" + c.param("id"); });
  router.get("/sessions/search", [&](Context&) { seen = "search"; });
  router.post("/sessions/{id}/messages/{mid}/rate",
              [&](Context& c) { seen = c.param("id") + "/" + c.param("mid"); });
  httplib::Response res;
  EXPECT_EQ(router.dispatch(Method::Get, request("/sessions/search"), res),
            Router::Outcome::Handled);
  EXPECT_EQ(seen, "search");
  // Path splitting drops the trailing slash, so this still matches "/sessions/{id}".
  router.dispatch(Method::Get, request("/sessions/abc/"), res);
  EXPECT_EQ(seen, "one:abc");
  router.dispatch(Method::Post, request("/sessions/s1/messages/m2/rate"), res);
  EXPECT_EQ(seen, "s1/m2");
  // The path matches the GET route, so a DELETE yields WrongMethod, not NoRoute.
  EXPECT_EQ(router.dispatch(Method::Delete, request("/sessions/abc"), res),
            Router::Outcome::WrongMethod);
  EXPECT_EQ(router.dispatch(Method::Get, request("/nothing"), res), Router::Outcome::NoRoute);
  // "/sessions" has one segment and no route has exactly one, so NoRoute.
  EXPECT_EQ(router.dispatch(Method::Get, request("/sessions"), res), Router::Outcome::NoRoute);

  router.get("/files/{path...}", [&](Context& c) { seen = "rest:" + c.param("path"); });
  // Registered after the rest route, yet its all-literal shape still wins for "/files/index".
  router.get("/files/index", [&](Context&) { seen = "index"; });
  router.dispatch(Method::Get, request("/files/a/b/c.js"), res);
  EXPECT_EQ(seen, "rest:a/b/c.js");
  router.dispatch(Method::Get, request("/files/index"), res);
  EXPECT_EQ(seen, "index");
  EXPECT_EQ(router.dispatch(Method::Get, request("/files"), res), Router::Outcome::NoRoute);
}

TEST(Router, ThrowingHandlerBecomesA500Sentence) {
  Router router = admitting_router();
  router.get("/boom", [](Context&) { throw std::runtime_error("secret internals"); });
  httplib::Response res;
  router.dispatch(Method::Get, request("/boom"), res);
  EXPECT_EQ(res.status, 500);
  // The exception text goes only to the log, never into the reply body.
  EXPECT_EQ(res.body.find("secret"), std::string::npos);
  EXPECT_FALSE(res.body.empty());
}

}  // namespace
}  // namespace ruvo::server::http

namespace ruvo::server::http {
namespace {

TEST(Router, RouteOptionsTravelWithTheMatch) {
  Router router;
  // find() alone needs no authenticator, since admission happens only in dispatch.
  router.post("/import/chats", [](Context&) {}, {.body = BodyKind::Upload, .max_body = 7});
  router.post("/sessions", [](Context&) {});
  auto upload = router.find(Method::Post, "/import/chats");
  ASSERT_NE(upload.route, nullptr);
  EXPECT_EQ(upload.route->options.body, BodyKind::Upload);
  EXPECT_EQ(upload.route->options.max_body, 7u);
  EXPECT_EQ(router.find(Method::Post, "/sessions").route->options.max_body, k_json_body_limit);
}

}  // namespace
}  // namespace ruvo::server::http
