// Every route of every family, walked from the router's own table: without a token a route
// that needs an account answers 401, and another account's {id} answers 404 and leaves the
// owner's data as it was. New families are covered by adding them to all_families().
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "families/families.h"
#include "families/in_process_server.h"

namespace ruvo::server {
namespace {

using nlohmann::json;
using testing::InProcessServer;

std::string fill(const std::string& pattern, const std::string& id) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '{') {
      i = pattern.find('}', i) + 1;
      out += id;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

TEST(RouteTable, EveryRouteChecksItsCallerAndOwnership) {
  InProcessServer s;
  std::string owner = s.account("owner@example.com");
  std::string stranger = s.account("stranger@example.com");
  auto created = s.call("POST", "/sessions", owner, "{}");
  ASSERT_EQ(created.status, 201);
  std::string id = json::parse(created.body)["id"];
  ASSERT_EQ(s.call("PATCH", "/sessions/" + id, owner, R"({"title":"mine","pinned":true})").status,
            200);
  const std::string before = s.call("GET", "/sessions/" + id, owner).body;

  ASSERT_FALSE(s.router.routes().empty());
  for (const auto& route : s.router.routes()) {
    const std::string method = http::method_name(route.method);
    const std::string path = fill(route.pattern, id);
    const bool has_id = path != route.pattern;
    if (route.options.auth == http::Auth::User) {
      auto r = s.call(method, path, "", "{}");
      EXPECT_EQ(r.status, 401) << method << " " << route.pattern;
      EXPECT_FALSE(r.body.empty());
    }
    // Public routes with an {id} (the share page) answer to the unguessable id itself.
    if (has_id && route.options.auth == http::Auth::User) {
      auto r = s.call(method, path, stranger, "{\"content\":\"x\",\"index\":0,\"title\":\"x\"}");
      EXPECT_EQ(r.status, 404) << method << " " << route.pattern << ": " << r.body;
    }
  }
  EXPECT_EQ(s.call("GET", "/sessions/" + id, owner).body, before);
}

TEST(RouteTable, HealthListsTheRegisteredFamilies) {
  InProcessServer s;
  std::vector<std::string> names;
  for (const auto& f : all_families()) {
    names.emplace_back(f.name);
  }
  s.services->families = names;
  http::Router fresh;
  for (const auto& f : all_families()) {
    f.register_routes(fresh, *s.services);
  }
  httplib::Request req;
  req.method = "GET";
  req.path = "/health";
  httplib::Response res;
  ASSERT_EQ(fresh.dispatch(http::Method::Get, req, res), http::Router::Outcome::Handled);
  EXPECT_EQ(json::parse(res.body)["families"], json(names));
}

TEST(RouteTable, ASecondRouteForTheSameMethodAndPathFailsAtStart) {
  http::Router r;
  r.get("/sessions/{id}", [](http::Context&) {});
  EXPECT_THROW(r.get("/sessions/{other}", [](http::Context&) {}), std::logic_error);
  EXPECT_NO_THROW(r.del("/sessions/{id}", [](http::Context&) {}));
}

}  // namespace
}  // namespace ruvo::server
