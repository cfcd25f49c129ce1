// Every route of every family, walked from the router's own table: without a token a route
// that needs an account answers 401, and another account's {id} answers 404 and leaves the
// owner's data as it was. New families are covered by adding them to all_families().
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "agent/runtime.h"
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

  // A change the agent made for the owner: its id is what a stranger tries on change routes.
  auto& rt = agent::runtime_of(*s.services);
  auto folder = rt.workspace->current();
  ASSERT_TRUE(folder.ok());
  const std::string owner_id =
      std::to_string(json::parse(s.call("GET", "/auth/me", owner).body)["id"].get<std::int64_t>());
  ASSERT_TRUE(rt.changes->write(*folder.value(), owner_id, "mine.txt", "owner's words").ok());
  auto listed = s.call("GET", "/workspace/changes", owner);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const std::string change_id = json::parse(listed.body)["changes"][0]["id"];

  ASSERT_FALSE(s.router.routes().empty());
  for (const auto& route : s.router.routes()) {
    const std::string method = http::method_name(route.method);
    const bool is_change = route.pattern.rfind("/workspace/changes/", 0) == 0;
    const std::string path = fill(route.pattern, is_change ? change_id : id);
    const bool has_id = path != route.pattern;
    const bool needs_account =
        route.options.auth == http::Auth::User || route.options.auth == http::Auth::LocalUser;
    if (needs_account) {
      auto r = s.call(method, path, "", "{}");
      EXPECT_EQ(r.status, 401) << method << " " << route.pattern;
      EXPECT_FALSE(r.body.empty());
    }
    // Public routes with an {id} (the share page) answer to the unguessable id itself.
    if (has_id && needs_account) {
      auto r = s.call(method, path, stranger, "{\"content\":\"x\",\"index\":0,\"title\":\"x\"}");
      EXPECT_EQ(r.status, 404) << method << " " << route.pattern << ": " << r.body;
    }
  }
  EXPECT_EQ(s.call("GET", "/sessions/" + id, owner).body, before);
  EXPECT_EQ(s.call("GET", "/workspace/changes/" + change_id + "/diff", owner).status, 200);
  std::ifstream kept(folder.value()->path() / "mine.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "owner's words");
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
