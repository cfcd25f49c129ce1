/*
 * Checks that random_hex gives the requested length in lower-case hex without repeats, and that
 * trimmed removes only outer ASCII blanks.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <set>

namespace ruvo::server {
namespace {

TEST(Text, RandomHexHasTheLengthAskedForAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = random_hex(16);
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // All 200 ids must be distinct for the set to reach 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Text, TrimmedDropsOuterBlanksOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {" \t\r\n", ""}, {"  a b  ", "a b"}, {"\nñ\t", "ñ"}, {"x", "x"}};
  for (auto [in, out] : cases) {
    EXPECT_EQ(trimmed(in), out) << in;
  }
}

}  // namespace
}  // namespace ruvo::server
