/*
 * Tests the parser and both comparisons against fixed examples. Valid text must parse and write
 * back unchanged, each malformed input must fail with exactly the expected message, and a strictly
 * increasing ladder of versions is checked pair by pair in both directions.
 */
#include "version.hpp"

#include <gtest/gtest.h>

namespace ruvo::updater {
namespace {

// When parsing fails, the failure is recorded with the input and the parser's message, and a
// default Version is returned so the surrounding loop still checks the remaining cases.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? parsed.value() : Version{};
}

TEST(Version, ParsesAndWritesBackEveryPart) {
  // Each text must come back unchanged after parse and text(), covering hyphens inside
  // identifiers, dotted build metadata and a build identifier with a leading zero.
  for (const char* text : {"0.5.41", "1.0.0-alpha.1", "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85", "1.0.0-x-y-z.--", "1.0.0+001"}) {
    EXPECT_EQ(v(text).text(), text);
  }
}

TEST(Version, RejectsMalformedTextWithTheParsersMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages must match exactly. For example, "1.2" runs out of input where the dot after the
  // minor number should be, so it reports end of input while parsing the minor version number.
  for (const auto& c : std::initializer_list<Case>{
           {"", "empty string, expected a semver version"},
           {"1.2", "unexpected end of input while parsing minor version number"},
           {"v1.2.3", "unexpected character 'v' while parsing major version number"},
           {"01.2.3", "invalid leading zero in major version number"},
           {"1.2.3-01", "invalid leading zero in pre-release identifier"},
           {"1.2.3-", "empty identifier segment in pre-release identifier"},
           {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
           {"1.2.3+", "empty identifier segment in build metadata"},
           {"1.2.3 ", "unexpected character ' ' after patch version number"},
           {"99999999999999999999.0.0", "value of major version number is too large"},
       }) {
    auto parsed = parse_version(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(Version, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly below the next one.
  const char* ladder[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                          "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                          "1.0.0-rc.1",       "1.0.0",         "1.0.0+1",
                          "1.0.0+2",          "1.0.0+10",      "1.0.0+a",
                          "1.0.0+a.1",        "1.0.1",         "1.1.0",
                          "2.0.0"};
  // Checking both argument orders catches a comparison that answers "less" both ways or treats
  // unequal neighbours as equal.
  for (std::size_t i = 0; i + 1 < std::size(ladder); ++i) {
    EXPECT_TRUE(compare_with_build(v(ladder[i]), v(ladder[i + 1])) < 0)
        << ladder[i] << " < " << ladder[i + 1];
    EXPECT_TRUE(compare_with_build(v(ladder[i + 1]), v(ladder[i])) > 0);
  }
  // Precedence ignores build metadata, so these two compare equal even though compare_with_build
  // places "1.0.0+a" below "1.0.0+b".
  EXPECT_TRUE(compare_precedence(v("1.0.0+a"), v("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace ruvo::updater
