/*
 * Tests of the HTTP helpers that need no network: the Content-Length parser, the checks on
 * page-supplied headers, and the status-line formatter.
 */
#include "http.hpp"

#include <gtest/gtest.h>

namespace ruvo::updater {
namespace {

TEST(Http, ReadsContentLengthWithAnOptionalPlus) {
  EXPECT_EQ(parse_content_length("1024"), 1024u);
  EXPECT_EQ(parse_content_length("+7"), 7u);
  EXPECT_EQ(parse_content_length("0"), 0u);
  // Each of these must be rejected: the empty string, any sign but one leading plus, and a
  // twenty-three-digit value beyond the range of a 64-bit unsigned integer.
  for (const char* bad : {"", "+", "-1", "12a", "1.5", "0x10", "++1", " 1",
                          "99999999999999999999999"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
}

TEST(Http, ChecksHeaderNamesAndValues) {
  EXPECT_TRUE(validate_header("X-Ruvo-Channel", "beta 2").ok());
  EXPECT_TRUE(validate_header("Authorization", "").ok());
  EXPECT_EQ(validate_header("Bad Name", "v").error(), "invalid HTTP header name");
  EXPECT_EQ(validate_header("", "v").error(), "invalid HTTP header name");
  // A CR LF inside a value, which would begin a new header line, has to fail the value check.
  EXPECT_EQ(validate_header("X", "a\r\nInjected: 1").error(), "failed to parse header value");
}

TEST(Http, WritesStatusWithItsReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace ruvo::updater
