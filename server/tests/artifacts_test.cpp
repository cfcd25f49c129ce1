// Published artifacts and the preview libraries against the real binary.
#include <gtest/gtest.h>

#include <regex>

#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;

TEST(Artifacts, PublishedPageIsServedSandboxedUnderAnUnguessableId) {
  TempDir dir;
  Backend b(dir.path);
  const std::string token = register_account(b, "art@example.com", "correct horse 1");
  const std::string page = "<!doctype html><h1>Hola</h1><script>document.title='x'</script>";

  // Without a token, publishing is refused.
  EXPECT_EQ(b.post("/artifacts", {{"title", "t"}, {"html", page}}).status, 401);
  // A missing html, a non-string html, a missing title, and html one byte over 2 MiB (2097153
  // bytes); each refusal must carry a body.
  struct Refusal {
    json body;
    int status;
  } refusals[] = {
      {{{"title", "t"}}, 400},
      {{{"title", "t"}, {"html", 3}}, 400},
      {{{"html", page}}, 400},
      {{{"title", "t"}, {"html", std::string(2 * 1024 * 1024 + 1, 'x')}}, 413},
  };
  for (const auto& c : refusals) {
    auto r = b.post("/artifacts", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 60);
    EXPECT_FALSE(r.body.empty());
  }

  auto first = b.post("/artifacts", {{"title", "Página"}, {"html", page}}, token);
  // The same title and page published twice must get two different links.
  auto second = b.post("/artifacts", {{"title", "Página"}, {"html", page}}, token);
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string url = first.json()["url"].get<std::string>();
  // The id is 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(url, std::regex("/a/[0-9a-f]{32}"))) << url;
  EXPECT_NE(url, second.json()["url"].get<std::string>());

  // Public: the link is the key; no token needed.
  auto shown = b.get(url);
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, page);
  EXPECT_EQ(shown.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(shown.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown.header("Referrer-Policy"), "no-referrer");
  const std::string csp = shown.header("Content-Security-Policy");
  const std::string port = std::to_string(b.port());
  // Each directive must appear as written: scripts only inline or from this server's /vendor/ at
  // the test's port, with no network access, forms or framing.
  for (const std::string& part :
       {std::string("sandbox allow-scripts allow-popups;"), std::string("default-src 'none';"),
        "script-src 'unsafe-inline' 'unsafe-eval' http://localhost:" + port + "/vendor/;",
        std::string("style-src 'unsafe-inline';"), std::string("img-src data: blob:;"),
        std::string("connect-src 'none';"), std::string("form-action 'none';"),
        std::string("base-uri 'none';"), std::string("frame-ancestors 'none'")}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
  }
  // The page must never share the app's origin (and with it the token in its storage).
  EXPECT_EQ(csp.find("allow-same-origin"), std::string::npos);

  auto missing = b.get("/a/00000000000000000000000000000000");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("no existe"), std::string::npos);
  // Even the not-found page carries the sandbox policy.
  EXPECT_NE(missing.header("Content-Security-Policy").find("sandbox"), std::string::npos);
}

TEST(Artifacts, VendorFilesAreOpenToAnyOriginAndNothingElseIs) {
  TempDir dir;
  Backend b(dir.path);
  const std::string react = "/vendor/react@18.3.1/umd/react.production.min.js";
  // A sandboxed frame sends the Origin "null", and another site sends its own; both must be
  // served.
  for (const char* origin : {"null", "https://elsewhere.example"}) {
    auto r = b.request("GET", react, "", {{"Origin", origin}});
    ASSERT_EQ(r.status, 200) << origin << ": " << r.body.substr(0, 200);
    // Exactly one wildcard Allow-Origin header and no credentials header.
    EXPECT_EQ(r.headers.count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_TRUE(r.header("Access-Control-Allow-Credentials").empty());
    EXPECT_NE(r.header("Content-Type").find("javascript"), std::string::npos);
    EXPECT_NE(r.header("Cache-Control").find("immutable"), std::string::npos);
  }
  // Cached without an Origin, read later by a sandboxed frame: the header must be there too.
  EXPECT_EQ(b.get(react).header("Access-Control-Allow-Origin"), "*");
  // The .mjs module must also be served with a JavaScript type.
  auto module =
      b.request("GET", "/vendor/mermaid@11.4.1/dist/mermaid.esm.min.mjs", "", {{"Origin", "null"}});
  EXPECT_EQ(module.status, 200);
  EXPECT_NE(module.header("Content-Type").find("javascript"), std::string::npos);
  // HEAD is answered too.
  EXPECT_EQ(b.request("HEAD", react, "", {{"Origin", "null"}}).status, 200);

  // Every other route keeps the allowlist.
  auto me = b.request("GET", "/auth/me", "", {{"Origin", "null"}});
  // With the same Origin, a normal route gets 403 and no CORS header.
  EXPECT_EQ(me.status, 403);
  EXPECT_TRUE(me.header("Access-Control-Allow-Origin").empty());
  // The Host guard still runs first.
  EXPECT_EQ(b.request("GET", react, "", {{"Host", "evil.example"}}).status, 403);
  // Vendor files accept only reads, so POST gets 405.
  EXPECT_EQ(b.request("POST", react, "{}", {{"Content-Type", "application/json"}}).status, 405);

  // Paths that climb out of the vendor folder, plain or percent-encoded, name a folder, or name a
  // missing file.
  for (const std::string& path :
       {std::string("/vendor/../../README.md"), std::string("/vendor/react@18.3.1/../../ruvo.db"),
        std::string("/vendor/%2e%2e/%2e%2e/README.md"), std::string("/vendor/react@18.3.1/umd"),
        std::string("/vendor/nothing.js"), std::string("/vendor/..%2f..%2fREADME.md")}) {
    auto r = b.request("GET", path, "", {{"Origin", "null"}});
    // The reply is 404 or 400, and its body never contains the binary's name.
    EXPECT_TRUE(r.status == 404 || r.status == 400) << path << ": " << r.status;
    EXPECT_EQ(r.body.find("ruvo-backend"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace ruvo::server::testing
