/*
 * Tests StaticFiles against a throwaway site on disk: a built front-end under dist, plus a secret
 * file outside it that a symlink inside dist points to. Each request is built by get() and checked
 * through sent(), which reads the body the same way whether it was set directly or through a
 * content provider.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ruvo::server::http {
namespace {

namespace fs = std::filesystem;

// Makes a fresh folder from the template, which mkdtemp fills in place, and removes it with
// everything in it when the test ends.
struct Site {
  fs::path base;
  Site() {
    char tmpl[] = "/tmp/ruvo-web-XXXXXX";
    base = mkdtemp(tmpl);
    fs::create_directories(base / "dist" / "assets");
    std::ofstream(base / "dist" / "index.html") << "<html>app</html>";
    std::ofstream(base / "dist" / "assets" / "app-123.js") << "js";
    std::ofstream(base / "secret.txt") << "secret";
    // A link inside the served root whose target lies outside it, so only symlink resolution can
    // reach the secret.
    fs::create_symlink(base / "secret.txt", base / "dist" / "leak.txt");
  }
  ~Site() { fs::remove_all(base); }
};

// What the client receives: files are sent through a sized content provider.
std::string sent(const httplib::Response& res) {
  if (!res.content_provider_) {
    return res.body;
  }
  std::string out;
  httplib::DataSink sink;
  sink.write = [&out](const char* d, size_t n) {
    out.append(d, n);
    return true;
  };
  // Pulls the whole body in one call, from offset 0 for the declared length.
  res.content_provider_(0, res.content_length_, sink);
  return out;
}

httplib::Request get(const std::string& path, const std::string& accept = "*/*") {
  httplib::Request r;
  r.method = "GET";
  r.path = path;
  r.headers.emplace("Accept", accept);
  return r;
}

TEST(StaticFiles, ServesFilesFallsBackForNavigationsAndStaysInside) {
  Site site;
  StaticFiles files(site.base / "dist");
  httplib::Response res;
  ASSERT_TRUE(files.serve(get("/"), res));
  EXPECT_EQ(sent(res), "<html>app</html>");
  res = {};
  ASSERT_TRUE(files.serve(get("/assets/app-123.js"), res));
  EXPECT_EQ(sent(res), "js");
  EXPECT_NE(res.get_header_value("Content-Type").find("javascript"), std::string::npos);
  EXPECT_NE(res.get_header_value("Cache-Control").find("immutable"), std::string::npos);
  res = {};
  // A navigation that accepts HTML gets index.html for an unknown path.
  ASSERT_TRUE(files.serve(get("/chat/123", "text/html,*/*"), res));
  EXPECT_EQ(sent(res), "<html>app</html>");
  res = {};
  EXPECT_FALSE(files.serve(get("/auth/unknown"), res));  // an API miss stays a 404
  // Two ".." escapes and one symlink escape; each must be refused and must not leak the secret
  // into the response.
  for (const char* evil : {"/../secret.txt", "/assets/../../secret.txt", "/leak.txt"}) {
    res = {};
    EXPECT_FALSE(files.serve(get(evil), res)) << evil;
    EXPECT_EQ(sent(res).find("secret"), std::string::npos) << evil;
  }
}

}  // namespace
}  // namespace ruvo::server::http
