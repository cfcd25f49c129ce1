// Every route of every family, walked from the router's own table: without a token a route
// that needs an account answers 401, and another account's {id} answers 404 and leaves the
// owner's data as it was. New families are covered by adding them to all_families().
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "auth/accounts.h"
#include "families/families.h"
#include "http/app.h"
#include "mail/mailer.h"
#include "store/store.h"

namespace ruvo::server {
namespace {

using nlohmann::json;

struct InProcessServer {
  std::filesystem::path dir;
  std::unique_ptr<store::Store> db;
  Config config;
  std::unique_ptr<mail::Mailer> mailer;
  std::unique_ptr<Services> services;
  http::Router router;
  std::unique_ptr<http::App> app;

  InProcessServer() {
    char tmpl[] = "/tmp/ruvo-routes-XXXXXX";
    dir = mkdtemp(tmpl);
    db = std::move(store::Store::open(dir / "ruvo.db").value());
    config.data_dir = dir;
    config.public_url = "http://localhost:8000";
    mailer = std::make_unique<mail::Mailer>(config.smtp);
    services = std::make_unique<Services>(Services{config, *db, *mailer});
    for (const auto& f : all_families()) {
      EXPECT_TRUE(db->migrate(f.name, f.migrations).ok()) << f.name;
      f.register_routes(router, *services);
    }
    router.set_authenticator(
        [this](const httplib::Request& req) { return auth::authenticate(req, *services); });
    app = std::make_unique<http::App>(router, http::StaticFiles(dir / "web"));
  }
  ~InProcessServer() {
    db->close();
    std::filesystem::remove_all(dir);
  }

  httplib::Response call(const std::string& method, const std::string& path,
                         const std::string& token, const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.headers.emplace("Content-Type", "application/json");
    if (!token.empty()) {
      req.headers.emplace("Authorization", "Bearer " + token);
    }
    httplib::Response res;
    app->handle(req, res);
    return res;
  }

  std::string account(const std::string& email) {
    auto r = call("POST", "/auth/register", "",
                  json{{"email", email}, {"password", "correct horse"}}.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body)["access_token"];
  }
};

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
