/*
 * Checks that the hand-written JSON serialisers produce text that a standard parser reads back to
 * the expected values. Strings cover plain text, controls, non-ASCII text and input that is not
 * UTF-8, and the listing and preview bodies are compared as parsed trees.
 */
#include "workspace/wire.h"

#include <gtest/gtest.h>

namespace ruvo::server::workspace {
namespace {

using nlohmann::json;

TEST(WorkspaceWire, HandWrittenJsonParsesBackToTheSameText) {
  const std::string broken = "ok \xff\xfe end";
  struct Case {
    std::string in;
    std::string want;
  };
  // The control case passes an explicit length of 27 so its embedded NUL survives. The long cases
  // put escapes at points where the eight-byte scan must stop.
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"", ""},
           {std::string("q\" b\\ n\n r\r t\t c\x01 z\0 del\x7f", 27),
            std::string("q\" b\\ n\n r\r t\t c\x01 z\0 del\x7f", 27)},
           {"ñandú € 𝄞 \u2028", "ñandú € 𝄞 \u2028"},
           {"0123456789abcdef\"0123456789ñbcdef\\01234567\x1f",
            "0123456789abcdef\"0123456789ñbcdef\\01234567\x1f"},
           {broken, json::parse(json(broken).dump(-1, ' ', false, json::error_handler_t::replace))
                        .get<std::string>()},
       }) {
    std::string out;
    append_json_string(out, c.in);
    auto back = json::parse(out, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << out;
    EXPECT_EQ(back.get<std::string>(), c.want) << out;
  }
  // Comparing parsed trees checks the body's content without depending on whitespace.
  auto listing = json::parse(entries_body({{"src", "src", true}, {"a\"b", "a\"b", false}}));
  EXPECT_EQ(listing, json::parse(R"({"entries":[{"name":"src","path":"src","type":"dir"},
                                                {"name":"a\"b","path":"a\"b","type":"file"}]})"));
  EXPECT_EQ(json::parse(entries_body({})), json::parse(R"({"entries":[]})"));
  EXPECT_EQ(json::parse(preview_body("x/y.md", "# T\n")),
            json::parse(R"({"path":"x/y.md","content":"# T\n"})"));
}

}  // namespace
}  // namespace ruvo::server::workspace
