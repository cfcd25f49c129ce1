// Localhost defences, input handling and process behaviour of the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

// Every Host that is not a loopback name on the server's own port must get 403 under every method,
// with no Allow-Origin header: a foreign name with and without the port, the right name on a wrong
// port, a name that merely starts with the loopback address, and an empty Host. The three loopback
// forms (name, IPv4, bracketed IPv6) on the real port must then get 200.
TEST(Defences, HostileHostIsRefusedForEveryMethod) {
  TempDir dir;
  Backend b(dir.path);
  const std::string port = std::to_string(b.port());
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "evil.example",
                                    "localhost:1", "127.0.0.1.nip.io:" + port, ""}) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
      // A valid JSON body with a JSON type goes with every method, so the 403 cannot come from
      // body checks.
      auto r = b.request(method, "/models", "{}",
                         {{"Host", host}, {"Content-Type", "application/json"}});
      EXPECT_EQ(r.status, 403) << method << " " << host;
      EXPECT_TRUE(r.header("Access-Control-Allow-Origin").empty());
    }
  }
  for (const std::string& host :
       std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port, "[::1]:" + port}) {
    EXPECT_EQ(b.request("GET", "/models", "", {{"Host", host}}).status, 200) << host;
  }
}

// Each origin is tried as a preflight and as a plain GET; allowed ones must get 204 and 200 with
// their own origin echoed, refused ones 403 on both with no Allow-Origin. The port-5173 origin
// counts as allowed only when the build sets RUVO_DEV_ORIGINS to 1; the server's own port is
// allowed but port 1 is not.
TEST(Defences, OriginAllowlistAndPreflight) {
  TempDir dir;
  Backend b(dir.path);
  const std::string port = std::to_string(b.port());
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"app://localhost", true},       {"http://app.localhost", true},
      {"http://localhost:5173", RUVO_DEV_ORIGINS == 1}, {"http://localhost:" + port, true},
      {"https://evil.example", false}, {"null", false},
      {"http://localhost:1", false},   {"http://app.localhost.evil.example", false},
  };
  for (const auto& c : cases) {
    auto pre = b.request("OPTIONS", "/auth/me", "",
                         {{"Origin", c.origin},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "authorization,content-type"}});
    auto get = b.request("GET", "/models", "", {{"Origin", c.origin}});
    if (c.allowed) {
      EXPECT_EQ(pre.status, 204) << c.origin;
      EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.origin);
      // The request named its headers in lower case, but the reply is expected to list
      // "Authorization" as written here.
      EXPECT_NE(pre.header("Access-Control-Allow-Headers").find("Authorization"),
                std::string::npos);
      // PUT must be in the allowed methods although the preflight asked for POST, so the list is
      // not just an echo of the request.
      EXPECT_NE(pre.header("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
      EXPECT_EQ(get.status, 200);
      EXPECT_EQ(get.header("Access-Control-Allow-Origin"), c.origin);
    } else {
      EXPECT_EQ(pre.status, 403) << c.origin;
      EXPECT_EQ(get.status, 403) << c.origin;
      EXPECT_TRUE(pre.header("Access-Control-Allow-Origin").empty());
      EXPECT_TRUE(get.header("Access-Control-Allow-Origin").empty());
    }
  }
  // An allowed origin asking for a header outside the list gets no permission.
  auto odd = b.request("OPTIONS", "/auth/me", "",
                       {{"Origin", "app://localhost"},
                        {"Access-Control-Request-Method", "GET"},
                        {"Access-Control-Request-Headers", "x-custom"}});
  EXPECT_EQ(odd.status, 403);
  // A hostile page's simple POST never reaches a handler.
  auto csrf = b.request("POST", "/auth/register", R"({"email":"x@y.zz","password":"12345678"})",
                        {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}});
  // A text/plain POST is one a browser sends without a preflight, so only the Origin check can
  // stop it; the login that follows getting 401 shows no account was made.
  EXPECT_EQ(csrf.status, 403);
  EXPECT_EQ(b.post("/auth/login", {{"email", "x@y.zz"}, {"password", "12345678"}}).status, 401);
}

// Quotes, comment markers, semicolons, backslashes, wildcard characters and tokens like ?1 and :a
// must come back exactly as sent, and the UPDATE text in the instructions must not make the other
// account an admin.
TEST(Defences, SqlMetacharactersAreStoredVerbatim) {
  TempDir dir;
  Backend b(dir.path);
  const std::string email = "o'brien+\"x\";--%_@example.com";
  const std::string password = "p'; DROP TABLE users; --\\\"%";
  const std::string name = "Robert'); DROP TABLE users;-- \" \\ % _ ?1 :a";
  const std::string instructions = "'; UPDATE users SET is_admin=1; -- \n\" \\ %";
  std::string t = register_account(b, email, password, name);
  std::string second = register_account(b, "plain@example.com", "plain password");
  auto me = b.get("/auth/me", t).json();
  EXPECT_EQ(me["email"], email);
  EXPECT_EQ(me["name"], name);
  EXPECT_EQ(b.post("/auth/login", {{"email", email}, {"password", password}}).status, 200);
  ASSERT_EQ(b.put("/personalize", {{"custom_instructions", instructions}}, t).status, 200);
  EXPECT_EQ(b.get("/personalize", t).json()["custom_instructions"], instructions);
  EXPECT_EQ(b.get("/auth/me", second).json()["is_admin"], false);
  // An address carrying quote and comment text must be refused as bad input, and a quote-laden
  // nonce token must be refused with 401.
  auto nonce = b.post("/auth/web3/nonce", {{"address", "0x' OR 1=1 --"}});
  EXPECT_EQ(nonce.status, 400);
  auto tok = b.post("/auth/web3/login", {{"nonce_token", "' OR '1'='1"}, {"signature", "0x00"}});
  EXPECT_EQ(tok.status, 401);
}

// Each case must give 400 with exactly its sentence as a text/plain body. A null email is reported
// as required, not as the wrong type.
TEST(Defences, MalformedBodiesGetAClear400) {
  TempDir dir;
  Backend b(dir.path);
  std::string t = register_account(b, "ana@example.com", "correct horse");
  struct Case {
    std::string method, path, body, want;
  } cases[] = {
      {"POST", "/auth/register", "{", "The request body is not valid JSON."},
      {"POST", "/auth/register", "", "The request body is not valid JSON."},
      {"POST", "/auth/login", "[1,2]", "The request body must be a JSON object."},
      {"POST", "/auth/login", "\"ana\"", "The request body must be a JSON object."},
      {"POST", "/auth/login", R"({"email":5,"password":"x"})",
       "The field \"email\" must be text."},
      {"POST", "/auth/login", R"({"email":"ana@example.com"})",
       "The field \"password\" is required."},
      {"POST", "/auth/register", R"({"email":"a@b.co","password":["x"]})",
       "The field \"password\" must be text."},
      {"POST", "/auth/register", R"({"email":"a@b.co","password":"12345678","name":{}})",
       "The field \"name\" must be text."},
      {"POST", "/auth/register", R"({"email":"not an email","password":"12345678"})",
       "Enter a valid email address."},
      {"POST", "/auth/forgot", R"({"email":null})", "The field \"email\" is required."},
      {"POST", "/auth/reset", R"({"token":1,"password":"12345678"})",
       "The field \"token\" must be text."},
      {"POST", "/auth/verify", "{}", "The field \"token\" is required."},
      {"POST", "/auth/web3/nonce", R"({"address":true})", "The field \"address\" must be text."},
      {"POST", "/auth/web3/login", R"({"nonce_token":"x","signature":7})",
       "The field \"signature\" must be text."},
      {"POST", "/auth/password", R"({"current_password":"correct horse","new_password":12345678})",
       "The field \"new_password\" must be text."},
      {"PUT", "/personalize", R"({"custom_instructions":["a"]})",
       "The field \"custom_instructions\" must be text."},
      {"PUT", "/personalize", "{\"style\":", "The request body is not valid JSON."},
  };
  for (const auto& c : cases) {
    // The token goes with every case, public routes included, so a 400 on a signed-in route like
    // /auth/password comes from the body and not from a missing sign-in.
    auto r = b.request(c.method, c.path, c.body,
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + t}});
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.want) << c.path << " " << c.body;
    EXPECT_NE(r.header("Content-Type").find("text/plain"), std::string::npos);
  }
  // A body sent as text/plain is refused by its type with 415, not with one of the JSON 400
  // sentences.
  auto form = b.request("POST", "/auth/login", "email=a", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(form.status, 415);
  // The server is still healthy and nothing was created by the bad requests.
  EXPECT_EQ(b.post("/auth/login", {{"email", "a@b.co"}, {"password", "12345678"}}).status, 401);
  // The token still works after all the bad requests, so none of them ended the session or the
  // process.
  EXPECT_EQ(b.get("/auth/me", t).status, 200);
}

// Four threads register up to 200 accounts each while the main thread waits up to 600 × 50 ms (30
// s) for 16 acknowledgements, then kills the process. After a restart on the same directory, every
// email that got 201 must log in, and at most one of them may be an admin.
TEST(Process, KillNineDuringRegistrationBurstLosesNoAcknowledgedAccount) {
  TempDir dir;
  std::vector<std::string> acknowledged;
  std::mutex mu;
  {
    Backend b(dir.path);
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        // Workers check `stop` before each request; a status of 0 (no reply) also ends a worker
        // early.
        for (int i = 0; i < 200 && !stop; ++i) {
          std::string email = "u" + std::to_string(w) + "-" + std::to_string(i) + "@example.com";
          auto r = b.post("/auth/register", {{"email", email}, {"password", "burst password"}});
          if (r.status == 201) {
            std::lock_guard lock(mu);
            acknowledged.push_back(email);
          } else if (r.status == 0) {
            return;  // the server is gone
          }
        }
      });
    }
    // Kill while requests are in flight, once a fair number have been acknowledged.
    for (int i = 0; i < 600; ++i) {
      {
        std::lock_guard lock(mu);
        if (acknowledged.size() >= 16) {
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL goes out before `stop` is set, so requests are still in flight when the process
    // dies.
    int status = b.stop(SIGKILL);
    stop = true;
    for (auto& t : workers) {
      t.join();
    }
    // The process must have died from the signal rather than having exited on its own beforehand.
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  // Judged after the first Backend's scope ends, so the workers are joined and the count is final
  // before the second copy starts.
  ASSERT_GE(acknowledged.size(), 16u);
  Backend again(dir.path);
  int admins = 0;
  for (const auto& email : acknowledged) {
    auto r = again.post("/auth/login", {{"email", email}, {"password", "burst password"}});
    ASSERT_EQ(r.status, 200) << email << " was acknowledged but is lost";
    admins += r.json()["user"]["is_admin"] == true ? 1 : 0;
  }
  EXPECT_LE(admins, 1);
}

TEST(Process, ASecondCopyCannotShareThePort) {
  // A second server on a taken port must fail to start rather than split the requests.
  TempDir dir;
  TempDir other;
  Backend first(dir.path);
  // The second copy gets the first one's port and its own data directory, under `timeout 20`; if
  // it kept running, timeout would kill it and exit with 124.
  std::string cmd = std::string("RUVO_DATA_DIR=") + other.path.string() +
                    " RUVO_PORT=" + std::to_string(first.port()) + " timeout 20 " +
                    RUVO_BACKEND_BIN + " >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // A non-zero status other than 124 means the copy quit by itself, and the first copy must still
  // answer /health.
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(WEXITSTATUS(status), 124) << "the second copy kept running";
  EXPECT_EQ(first.get("/health").status, 200);
}

// SIGTERM must end the process with exit status 0, and the account registered before it must log
// in after a restart on the same directory.
TEST(Process, SigtermStopsCleanlyAndDataPersists) {
  TempDir dir;
  {
    Backend b(dir.path);
    register_account(b, "ana@example.com", "correct horse");
    int status = b.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  Backend again(dir.path);
  EXPECT_EQ(again.post("/auth/login", {{"email", "ana@example.com"}, {"password", "correct horse"}})
                .status,
            200);
}

// Points RUVO_WEB_DIR at a page and one asset written here. The root must serve the page with a
// CSP that forbids framing, an unknown path asked for as HTML must get the same page, an unknown
// /auth path stays 404, a `..` path must not return the system password file, and DELETE on
// /auth/me gives 405.
TEST(Process, ServesTheFrontEndWithSinglePageFallback) {
  TempDir dir;
  auto web = dir.path / "web";
  std::filesystem::create_directories(web / "assets");
  std::ofstream(web / "index.html") << "<!doctype html><title>ruvo</title>";
  std::ofstream(web / "assets" / "index-abc.js") << "console.log(1)";
  Backend b(dir.path, {{"RUVO_WEB_DIR", web.string()}});
  auto root = b.get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<!doctype html><title>ruvo</title>");
  EXPECT_NE(root.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(root.header("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(b.get("/assets/index-abc.js").body, "console.log(1)");
  // Only the Accept header marks this as a page navigation, which is what earns the index.html
  // fallback.
  auto nav = b.request("GET", "/some/view", "", {{"Accept", "text/html"}});
  EXPECT_EQ(nav.status, 200);
  EXPECT_EQ(nav.body, root.body);
  auto api = b.get("/auth/unknown");
  EXPECT_EQ(api.status, 404);
  // Only the body is checked for "root:", so any status passes as long as the file's contents are
  // not returned.
  EXPECT_EQ(b.get("/../../etc/passwd").body.find("root:"), std::string::npos);
  auto wrong_method = b.request("DELETE", "/auth/me");
  EXPECT_EQ(wrong_method.status, 405);
}

}  // namespace
}  // namespace ruvo::server::testing
