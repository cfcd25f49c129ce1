/*
 * Table-driven checks of the guard functions, all against port 8000. Each case prints its input on
 * failure.
 */
#include "http/guard.h"

#include <gtest/gtest.h>

namespace ruvo::server::http {
namespace {

// Cases cover case, a wrong or missing port, lookalike suffixes, userinfo after the port, other
// loopback addresses and unbracketed IPv6.
TEST(HostAllowlist, OnlyLoopbackNamesWithOurPort) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"localhost:8000", true},   {"127.0.0.1:8000", true}, {"[::1]:8000", true},
      {"LOCALHOST:8000", true},   {"localhost:8001", false}, {"localhost", false},
      {"evil.example:8000", false}, {"localhost.evil.example:8000", false},
      {"127.0.0.2:8000", false},  {"", false},               {"0.0.0.0:8000", false},
      {"localhost:8000@evil", false}, {"::1:8000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_allowed(c.host, 8000), c.ok) << c.host;
  }
  // Port 80 is the only port for which a bare name is accepted.
  EXPECT_TRUE(host_allowed("localhost", 80));
}

// The dev-origin case follows RUVO_DEV_ORIGINS, so the test holds in both builds.
TEST(OriginAllowlist, AppOriginsDevServerAndSameOrigin) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"app://localhost", true},         {"http://app.localhost", true},
      {"http://localhost:5173", RUVO_DEV_ORIGINS == 1},   {"http://localhost:8000", true},
      {"http://127.0.0.1:8000", true},   {"http://[::1]:8000", true},
      {"null", false},                   {"*", false},
      {"https://evil.example", false},   {"http://localhost:9999", false},
      {"http://app.localhost.evil", false}, {"app://localhost.evil", false},
      {"https://app.localhost", false},  {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, 8000), c.ok) << c.origin;
  }
}

TEST(PreflightHeaders, OnlyAuthorizationAndContentType) {
  // An empty list asks for nothing, so the preflight passes.
  EXPECT_TRUE(request_headers_allowed(""));
  EXPECT_TRUE(request_headers_allowed("content-type"));
  EXPECT_TRUE(request_headers_allowed("authorization, Content-Type"));
  EXPECT_FALSE(request_headers_allowed("authorization, x-evil"));
  EXPECT_FALSE(request_headers_allowed("cookie"));
}

}  // namespace
}  // namespace ruvo::server::http
