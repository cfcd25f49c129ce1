/*
 * Checks parse_accelerator on accepted texts, comparing the modifier bits and the key, and on
 * malformed texts that must fail.
 */
#include <gtest/gtest.h>

#include "global_hotkey.hpp"

namespace ruvo::platform {
namespace {

TEST(ParseAccelerator, ReadsTheCandidateTexts) {
  struct Case {
    const char* text;
    Accelerator expected;
  };
  // Covers the "control" alias, upper case being lowered, a lone super and a bare key with no
  // modifiers.
  const Case cases[] = {
      {"ctrl+alt+space", {k_mod_ctrl | k_mod_alt, "space"}},
      {"ctrl+alt+n", {k_mod_ctrl | k_mod_alt, "n"}},
      {"ctrl+shift+space", {k_mod_ctrl | k_mod_shift, "space"}},
      {"ctrl+alt+o", {k_mod_ctrl | k_mod_alt, "o"}},
      {"Control+Shift+F5", {k_mod_ctrl | k_mod_shift, "f5"}},
      {"super+a", {k_mod_super, "a"}},
      {"x", {0, "x"}},
  };
  for (const Case& c : cases) {
    Result<Accelerator> got = parse_accelerator(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(ParseAccelerator, RejectsMalformedTexts) {
  // Each text hits one rule: empty part (the first four), no key, repeated modifier, and key not
  // last.
  for (const char* text : {"", "ctrl+", "+n", "ctrl++n", "ctrl+alt", "ctrl+ctrl+n", "n+ctrl",
                           "a+b"}) {
    EXPECT_FALSE(parse_accelerator(text).ok()) << text;
  }
}

}  // namespace
}  // namespace ruvo::platform
