/*
 * Assembles the real App over a fresh database in a temporary directory so tests can send requests
 * without sockets. The constructor migrates every family, records its name and exporter in
 * Services, and only then registers routes. Requests built by call() go straight to App::handle
 * with the body already in the request. ManualClock and KeptMail replace time and mail, so tests
 * can move time and read what would have been sent.
 */
#pragma once
// Test helper: every family on a fresh database behind the real App, driven without sockets,
// with a clock the test moves and a mailer that keeps what it would send.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/accounts.h"
#include "families/families.h"
#include "http/app.h"
#include "mail/mailer.h"
#include "store/store.h"

namespace ruvo::server::testing {

class ManualClock : public Clock {
 public:
  std::int64_t now_seconds() const override { return m_now; }
  void advance(std::int64_t seconds) { m_now += seconds; }

 private:
  // A fixed starting time, so the times that appear in replies repeat from run to run; advance()
  // only moves it forward by the given seconds.
  std::int64_t m_now = 1'800'000'000;
};

// send is overridden to append each message to `sent` and report success, so the SMTP settings
// given to the base mailer are not used by send.
class KeptMail : public mail::Mailer {
 public:
  KeptMail()
      : mail::Mailer(SmtpConfig{"smtp://127.0.0.1:1", "ruvo <no-reply@localhost>", "", ""}) {}
  Status send(const mail::Message& m) override {
    sent.push_back(m);
    return Ok{};
  }
  std::vector<mail::Message> sent;
};

// Members are built in declaration order, and Services holds config, db, mailer and clock, so
// those must be declared before services; app uses router and is declared after it.
struct InProcessServer {
  std::filesystem::path dir;
  std::unique_ptr<store::Store> db;
  Config config;
  ManualClock clock;
  KeptMail mailer;
  std::unique_ptr<Services> services;
  http::Router router;
  std::unique_ptr<http::App> app;

  InProcessServer() {
    char tmpl[] = "/tmp/ruvo-routes-XXXXXX";
    dir = mkdtemp(tmpl);
    db = std::move(store::Store::open(dir / "ruvo.db").value());
    config.data_dir = dir;
    config.public_url = "http://localhost:8000";
    services = std::make_unique<Services>(Services{config, *db, mailer, {}, clock});
    // Every family's name is recorded before any routes are registered. The health family builds
    // its reply once, at registration, so this order is what lets /health list all families.
    for (const auto& f : all_families()) {
      EXPECT_TRUE(db->migrate(f.name, f.migrations).ok()) << f.name;
      services->families.emplace_back(f.name);
      if (f.export_data != nullptr) {
        services->exports.push_back(f.export_data);
      }
    }
    for (const auto& f : all_families()) {
      f.register_routes(router, *services);
    }
    // The authenticator captures this, so it reads whatever Services the server holds at request
    // time.
    router.set_authenticator(
        [this](const httplib::Request& req) { return auth::authenticate(req, *services); });
    // Requests made up here have no socket to ask the kernel about; they stand for the
    // server's own user (another user's refusal is tested over real sockets).
    router.set_local_check([](const httplib::Request&) { return true; });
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
    // Only one query pair is parsed: "/x?a=1&b=2" gives key "a" with value "1&b=2", and nothing is
    // percent-decoded.
    auto q = path.find('?');
    req.path = path.substr(0, q);
    if (q != std::string::npos) {
      std::string query = path.substr(q + 1);
      auto eq = query.find('=');
      req.params.emplace(query.substr(0, eq), query.substr(eq + 1));
    }
    req.body = body;
    req.headers.emplace("Content-Type", "application/json");
    // An empty token sends no Authorization header, which is how tests reach routes as an
    // anonymous caller.
    if (!token.empty()) {
      req.headers.emplace("Authorization", "Bearer " + token);
    }
    httplib::Response res;
    // With no reader, handle treats req.body as the whole body and checks it against the route's
    // limit only after the fact.
    app->handle(req, res);
    return res;
  }

  // Registers through the real route and returns its access token; a refused registration is
  // reported by the EXPECT but the test still continues.
  std::string account(const std::string& email, const std::string& password = "correct horse") {
    auto r = call("POST", "/auth/register", "",
                  nlohmann::json{{"email", email}, {"password", password}}.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return nlohmann::json::parse(r.body)["access_token"];
  }
};

}  // namespace ruvo::server::testing
