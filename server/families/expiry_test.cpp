// Every expiry rule against a clock the test moves: each holds a second before its limit
// and is gone a second after it.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "families/in_process_server.h"

namespace ruvo::server {
namespace {

using nlohmann::json;
using testing::InProcessServer;

// One expiring thing: lifetime is in seconds of the test clock, and issue creates the thing and
// returns the check that tries to use it.
struct Rule {
  std::string name;
  std::int64_t lifetime;
  // Issues whatever expires; returns the check that uses it (true: still accepted).
  std::function<std::function<bool()>(InProcessServer&)> issue;
};

// Takes the text after "?reset=" in the last mail, up to the next newline or space or to the end
// of the body; empty when the link is missing.
std::string reset_token(InProcessServer& s) {
  EXPECT_FALSE(s.mailer.sent.empty());
  const std::string& body = s.mailer.sent.back().body;
  auto at = body.find("?reset=");
  if (at == std::string::npos) {
    return {};
  }
  auto end = body.find_first_of("\n ", at);
  return body.substr(at + 7, end - at - 7);
}

TEST(Expiry, EachRuleHoldsUntilItsLimit) {
  const std::vector<Rule> rules = {
      {"password reset link", 3600,
       [](InProcessServer& s) -> std::function<bool()> {
         s.call("POST", "/auth/forgot", "", R"({"email":"ana@example.com"})");
         std::string token = reset_token(s);
         // Captures the server by reference, so the check must run while that same server still
         // exists, as it does in the loop below.
         return [&s, token] {
           return s.call("POST", "/auth/reset", "",
                         json{{"token", token}, {"password", "a new horse"}}.dump())
                      .status == 200;
         };
       }},
      {"wallet challenge", 600,
       [](InProcessServer& s) -> std::function<bool()> {
         auto r = s.call("POST", "/auth/web3/nonce", "",
                         R"({"address":"0x52908400098527886e0f7030069857d2e4169ee7"})");
         EXPECT_EQ(r.status, 200) << r.body;
         std::string nonce = json::parse(r.body)["nonce_token"];
         return [&s, nonce] {
           // A bad signature still tells an expired challenge apart from a live one.
           auto login = s.call("POST", "/auth/web3/login", "",
                               json{{"nonce_token", nonce}, {"signature", "0x00"}}.dump());
           // Only the absence of "expired" in the body is tested, so the login itself never has to
           // succeed.
           return login.body.find("expired") == std::string::npos;
         };
       }},
      {"export ticket", 60,
       [](InProcessServer& s) -> std::function<bool()> {
         // Creates a further account and asks for the ticket with the token it returns.
         std::string token =
             s.account("bo" + std::to_string(s.clock.now_seconds()) + "@example.com");
         auto r = s.call("POST", "/export/ticket", token);
         std::string ticket = json::parse(r.body)["ticket"];
         return
             [&s, ticket] { return s.call("GET", "/export?ticket=" + ticket, "").status == 200; };
       }},
      {"sign-in lockout", 15 * 60,
       [](InProcessServer& s) -> std::function<bool()> {
         // Ten failed sign-ins for the account that the loop below creates first.
         for (int i = 0; i < 10; ++i) {
           s.call("POST", "/auth/login", "", R"({"email":"ana@example.com","password":"guess"})");
         }
         // "Accepted" here means still locked.
         return [&s] {
           return s.call("POST", "/auth/login", "",
                         R"({"email":"ana@example.com","password":"correct horse"})")
                      .status == 429;
         };
       }},
  };
  for (const auto& rule : rules) {
    // Each rule runs twice, each time on a fresh server: at lifetime - 1 seconds the check must
    // pass, at lifetime + 1 it must fail. Example: the reset link is tried at 3599 and 3601
    // seconds.
    for (std::int64_t offset : {std::int64_t{-1}, std::int64_t{1}}) {
      InProcessServer s;
      // Made before issue runs, since the reset and lockout rules sign in as this address.
      s.account("ana@example.com");
      auto still_good = rule.issue(s);
      s.clock.advance(rule.lifetime + offset);
      EXPECT_EQ(still_good(), offset < 0) << rule.name << " at " << rule.lifetime + offset << " s";
    }
  }
}

}  // namespace
}  // namespace ruvo::server
