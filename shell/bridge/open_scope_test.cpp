/*
 * Tests OpenScope::validate on the default pattern, control characters, a very long path, the
 * boolean switch and custom anchoring. Every refusal that comes from the pattern check is compared
 * with the exact page-visible text, which quotes the pattern as it is matched.
 */
#include "open_scope.hpp"

#include <gtest/gtest.h>

namespace ruvo::bridge {
namespace {

// The default pattern quoted as validate reports it; control-character refusals use the same text,
// because validate reports both failures with one message.
const std::string k_regex_message =
    "Scoped command argument at position 0 was found, but failed regex validation "
    "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

// The default pattern needs one word character after the scheme and then at least one more
// character of any kind, so "mailto:a" fails and "mailto:ab" passes. It is case-sensitive and
// starts with ^, so a leading space or "x " fails.
TEST(OpenScope, DefaultPatternAdmitsWordCharacterThenMore) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"mailto:ab", true},          {"mailto:a", false},         {"mailto: ab", false},
      {"mailto:_x", true},          {"mailto:-x", false},        {"tel:12", true},
      {"tel:1", false},             {"tel: 12", false},          {"http://ab", true},
      {"http://a", false},          {"https://ab", true},        {"https://a", false},
      {"https:// ab", false},       {"https://ruvo.app/x", true}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"ftp://files", false},    {"HTTPS://ab", false},
      {" https://ab", false},       {"", false},                 {"x https://ab", false},
  };
  auto scope = OpenScope::default_scope();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto refusal = scope.validate(c.path);
    EXPECT_EQ(!refusal.has_value(), c.ok);
    if (refusal) {
      EXPECT_EQ(*refusal, k_regex_message);
    }
  }
}

// The s suffix keeps the embedded NUL, making a 12-character string; byte 0 is below 0x20, so it
// is refused before the matcher, which stops at the NUL, ever runs.
TEST(OpenScope, NulByteCannotHideTheRestOfThePath) {
  using namespace std::string_literals;
  EXPECT_TRUE(OpenScope::default_scope().validate("https://ab\0x"s).has_value());
}

// Bytes below 0x20, 0x7F, and 0xC2 followed by 0x80..0x9F are refused; 0xC2 0xA0 lies outside that
// range and passes, as do other multibyte letters.
TEST(OpenScope, ControlCharactersAreRefusedWhereverTheyStand) {
  using namespace std::string_literals;
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"mailto:a\nb", false},          // one character, then a line break: the old hole
      {"mailto:a\rb", false},          {"tel:1\t2", false},
      {"https://a\nevil.example", false}, {"https://ab/\x1b[2J", false},
      {"https://ab/x\x7f", false},     {"https://ab\n", false},
      {"https://ab/\xc2\x85", false},  // NEL, a C1 control in UTF-8
      {"https://ab/\xc2\x9f", false},
      {"https://ab/\xc2\xa0", true},   // no-break space is no control
      {"https://ab/caf\xc3\xa9", true}, {"https://ab/a b", true},
      {"https://ab/~!*", true},
  };
  auto scope = OpenScope::default_scope();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    auto refusal = scope.validate(c.path);
    EXPECT_EQ(!refusal.has_value(), c.ok);
    if (refusal) {
      EXPECT_EQ(*refusal, k_regex_message);
    }
  }
  // A custom pattern that would take anything still never sees a control character.
  EXPECT_TRUE(OpenScope::custom(".*").validate("https://ab\ncd").has_value());
}

TEST(OpenScope, HugePathIsJudgedWithoutExhaustingTheStack) {
  std::string path = "https://ab" + std::string(4 << 20, 'a');
  EXPECT_FALSE(OpenScope::default_scope().validate(path).has_value());
  EXPECT_TRUE(OpenScope::default_scope().validate("file://" + path).has_value());
}

// from_bool(false) holds no pattern, so validate returns the disabled text before any matching.
TEST(OpenScope, TrueMeansDefaultFalseRefusesEverything) {
  EXPECT_EQ(OpenScope::from_bool(true).pattern(), OpenScope::default_scope().pattern());
  auto off = OpenScope::from_bool(false);
  EXPECT_FALSE(off.pattern().has_value());
  EXPECT_EQ(off.validate("https://ruvo.app/"), "Opening paths from the page is disabled");
}

// custom adds ^ and $, so a leading "x" fails, and "ruvo.app.evil" fails because the escaped dot
// must be followed by "/".
TEST(OpenScope, CustomPatternIsAnchoredAtBothEnds) {
  auto scope = OpenScope::custom(R"(https://ruvo\.app/.*)");
  EXPECT_EQ(*scope.pattern(), R"(^https://ruvo\.app/.*$)");
  EXPECT_FALSE(scope.validate("https://ruvo.app/docs").has_value());
  EXPECT_TRUE(scope.validate("xhttps://ruvo.app/docs").has_value());
  EXPECT_TRUE(scope.validate("https://ruvo.app.evil.example/").has_value());
  // The $ anchor rejects the trailing "y", and the refusal quotes the anchored form.
  EXPECT_EQ(*OpenScope::custom("mailto:x").validate("mailto:xy"),
            "Scoped command argument at position 0 was found, but failed regex validation "
            "^mailto:x$");
  // A pattern that does not compile admits nothing rather than everything.
  EXPECT_TRUE(OpenScope::custom("(").validate("(").has_value());
}

}  // namespace
}  // namespace ruvo::bridge
