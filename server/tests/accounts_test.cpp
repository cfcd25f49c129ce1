// Accounts against the real binary: register, login, me, password change, refused tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "auth/crypto.h"
#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

TEST(Accounts, RegisterLoginMeAndChangePassword) {
  TempDir dir;
  Backend b(dir.path);
  // The email is given in mixed case. /auth/me returns it in lower case, and later logins with
  // other casings succeed, so accounts compare emails without regard to case.
  std::string a = register_account(b, "Ana@Example.com", "correct horse", "Ana");
  auto me = b.get("/auth/me", a);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.json()["email"], "ana@example.com");
  EXPECT_EQ(me.json()["name"], "Ana");
  EXPECT_EQ(me.json()["is_admin"], true);  // first account of a fresh data directory
  EXPECT_TRUE(me.json()["wallet"].is_null());

  std::string other = register_account(b, "bo@example.com", "another secret");
  EXPECT_EQ(b.get("/auth/me", other).json()["is_admin"], false);
  EXPECT_EQ(b.get("/auth/me", other).json()["email"], "bo@example.com");

  // The same address as Ana's, now in lower case, counts as a duplicate and gets 409.
  auto dup = b.post("/auth/register", {{"email", "ana@example.com"}, {"password", "whatever12"}});
  EXPECT_EQ(dup.status, 409);
  // Seven characters are refused, one below the stated minimum of eight.
  auto shortpw = b.post("/auth/register", {{"email", "c@example.com"}, {"password", "1234567"}});
  EXPECT_EQ(shortpw.status, 400);
  EXPECT_EQ(shortpw.body, "The password must have at least 8 characters.");

  // A wrong password and an unknown email get the same status and the same text, so the reply does
  // not show which accounts exist.
  for (auto [email, pw] : {std::pair{"ana@example.com", "wrong horse"},
                           std::pair{"nobody@example.com", "correct horse"}}) {
    auto r = b.post("/auth/login", {{"email", email}, {"password", pw}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "Wrong email or password.");
  }
  auto login = b.post("/auth/login", {{"email", "ANA@example.com"}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200);
  std::string second = login.json()["access_token"];
  // Each sign-in issues a new token, separate from the one given at registration.
  EXPECT_NE(second, a);

  // A wrong current password gets 403, not 401: the session itself is valid, only the password
  // check fails.
  auto wrong = b.post("/auth/password",
                      {{"current_password", "nope nope"}, {"new_password", "battery staple"}}, a);
  EXPECT_EQ(wrong.status, 403);
  auto weak = b.post("/auth/password",
                     {{"current_password", "correct horse"}, {"new_password", "short"}}, a);
  EXPECT_EQ(weak.status, 400);
  // Without a token the request gets 401 before any password is looked at.
  auto noauth = b.post("/auth/password",
                       {{"current_password", "correct horse"}, {"new_password", "battery staple"}});
  EXPECT_EQ(noauth.status, 401);
  auto changed = b.post("/auth/password",
                        {{"current_password", "correct horse"}, {"new_password", "battery staple"}},
                        a);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_FALSE(changed.json()["message"].get<std::string>().empty());

  EXPECT_EQ(b.get("/auth/me", a).status, 200);       // the session that changed it stays
  EXPECT_EQ(b.get("/auth/me", second).status, 401);  // the others end
  EXPECT_EQ(b.get("/auth/me", other).status, 200);   // other accounts are untouched
  // After the change the old password no longer signs in and the new one does.
  EXPECT_EQ(b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "correct horse"}})
                .status,
            401);
  EXPECT_EQ(b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "battery staple"}})
                .status,
            200);
}

TEST(Accounts, MissingForgedAndMisplacedTokensAreRefused) {
  TempDir dir;
  Backend b(dir.path);
  std::string a = register_account(b, "ana@example.com", "correct horse");
  std::string forged = a;
  // Changes only the first character, to 'b' if it was 'a' and to 'a' otherwise, so forged always
  // differs from a in exactly one place.
  forged[0] = forged[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* what;
    httplib::Headers headers;
  } cases[] = {
      {"none", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"forged", {{"Authorization", "Bearer " + forged}}},
      {"random", {{"Authorization", "Bearer " + std::string(64, 'f')}}},
      {"wrong scheme", {{"Authorization", "Basic " + a}}},
      {"the stored hash of the token", {{"Authorization", "Bearer " + auth::token_hash(a)}}},
      {"token with a prefix", {{"Authorization", "Bearer x" + a}}},
  };
  for (const auto& c : cases) {
    // Both an account route and a preference route must refuse each case with a non-empty body.
    for (const char* path : {"/auth/me", "/personalize"}) {
      auto r = b.request("GET", path, "", c.headers);
      EXPECT_EQ(r.status, 401) << c.what << " " << path;
      EXPECT_FALSE(r.body.empty());
    }
  }
  // Tokens are stored only as hashes: the raw token is nowhere in the database files.
  b.stop(SIGTERM);
  // Every file in the data directory, including any WAL file, is read as raw bytes and searched
  // for the raw token.
  for (const auto& f : std::filesystem::directory_iterator(dir.path)) {
    std::ifstream in(f.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find(a), std::string::npos) << f.path();
  }
}

TEST(Accounts, EachTokenSeesOnlyItsOwnPreferences) {
  TempDir dir;
  Backend b(dir.path);
  std::string a = register_account(b, "ana@example.com", "correct horse");
  std::string o = register_account(b, "bo@example.com", "correct horse");
  // A new account starts from the defaults: style "normal", empty instructions, and at least three
  // styles, each with a string id and label.
  auto initial = b.get("/personalize", a);
  ASSERT_EQ(initial.status, 200);
  EXPECT_EQ(initial.json()["style"], "normal");
  EXPECT_EQ(initial.json()["custom_instructions"], "");
  ASSERT_GE(initial.json()["styles"].size(), 3u);
  for (const auto& s : initial.json()["styles"]) {
    EXPECT_TRUE(s["id"].is_string() && s["label"].is_string());
  }
  auto put = b.put("/personalize", {{"custom_instructions", "Soy diseñador."}, {"style", "conciso"}},
                   a);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(b.get("/personalize", a).json()["style"], "conciso");
  EXPECT_EQ(b.get("/personalize", a).json()["custom_instructions"], "Soy diseñador.");
  // Bo's preferences still hold the defaults after Ana's change, so preferences are stored per
  // account.
  EXPECT_EQ(b.get("/personalize", o).json()["style"], "normal");
  EXPECT_EQ(b.get("/personalize", o).json()["custom_instructions"], "");
  // An unknown style gets 400 and leaves the stored style as it was.
  auto bad = b.put("/personalize", {{"style", "pirate"}}, a);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(b.get("/personalize", a).json()["style"], "conciso");  // nothing lost

  // /models is requested without a token.
  auto models = b.get("/models");
  ASSERT_EQ(models.status, 200);
  auto m = models.json();
  ASSERT_TRUE(m["models"].is_array() && !m["models"].empty());
  bool has_default = false;
  for (const auto& x : m["models"]) {
    EXPECT_TRUE(x["id"].is_string() && x["label"].is_string() && x["description"].is_string() &&
                x["disponible"].is_boolean());
    // The default model id must be one of the listed ids.
    has_default = has_default || x["id"] == m["default"];
  }
  EXPECT_TRUE(has_default);
}

}  // namespace
}  // namespace ruvo::server::testing

namespace ruvo::server::testing {
namespace {

TEST(Accounts, RepeatedWrongPasswordsLockOnlyThatAccountsPasswordSignIn) {
  TempDir dir;
  Backend b(dir.path);
  register_account(b, "ana@example.com", "correct horse");
  register_account(b, "bo@example.com", "correct horse");
  // Ten wrong guesses each get 401; after them even the right password gets 429 for this account.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "guess"}}).status,
              401);
  }
  auto locked = b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, "Too many failed sign-ins for this account. Wait 15 minutes and try again.");
  // Bo signs in with the same password as usual, so the lock applies only to the account that was
  // guessed.
  EXPECT_EQ(b.post("/auth/login", {{"email", "bo@example.com"}, {"password", "correct horse"}})
                .status,
            200);
}

TEST(Accounts, ParallelGuessesCannotPassTheLimit) {
  TempDir dir;
  Backend b(dir.path);
  std::string token = register_account(b, "ana@example.com", "correct horse");
  // Thirty guesses at once, at sign-in and at the password change of a stolen session.
  struct Case {
    std::string path;
    nlohmann::json body;
    int wrong;
  } cases[] = {
      {"/auth/login", {{"email", "ana@example.com"}, {"password", "guess"}}, 401},
      {"/auth/password", {{"current_password", "guess"}, {"new_password", "another horse"}}, 403},
  };
  for (const auto& c : cases) {
    std::atomic<int> checked{0};
    std::vector<std::thread> guesses;
    // Thirty threads send their requests at once. Each counts only the replies that reached a
    // password check and came back as wrong.
    for (int i = 0; i < 30; ++i) {
      guesses.emplace_back([&] {
        if (b.post(c.path, c.body, token).status == c.wrong) {
          ++checked;
        }
      });
    }
    for (auto& t : guesses) {
      t.join();
    }
    // At most ten wrong answers across all thirty, so concurrent requests cannot each pass the
    // limit check before the failures are counted. Replies such as 429 are not counted.
    EXPECT_LE(checked.load(), 10) << c.path;
  }
  // The lock still holds after both rounds: the right password gets 429.
  EXPECT_EQ(b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "correct horse"}})
                .status,
            429);
}

}  // namespace
}  // namespace ruvo::server::testing
