/*
 * Checks that interleaved tool-call deltas, cut at any point, reassemble into whole calls, and
 * that only a JSON object passes as a call's arguments.
 */
#include "model/tool_calls.h"

#include <gtest/gtest.h>

namespace ruvo::server::model {
namespace {

using nlohmann::json;

TEST(ToolCallAssembler, JoinsInterleavedPiecesByIndex) {
  ToolCallAssembler a;
  // Two calls, their pieces interleaved, the first one's arguments cut inside a string and
  // inside an escape.
  a.add(json::parse(R"([{"index":0,"id":"c0","type":"function",
                         "function":{"name":"write_file","arguments":"{\"path\":\"no"}}])"));
  // An empty arguments slice adds nothing, so call 1's arguments come only from its later piece.
  a.add(json::parse(R"([{"index":1,"id":"c1","function":{"name":"read_","arguments":""}}])"));
  a.add(json::parse(R"([{"index":0,"function":{"arguments":"tas.md\",\"content\":\"a\\"}}])"));
  a.add(json::parse(R"([{"index":1,"function":{"name":"file","arguments":"{\"path\":\"x\"}"}}])"));
  a.add(json::parse(R"([{"index":0,"function":{"arguments":"\"b\"}"}}])"));
  // A value that is not an array is ignored and leaves both calls unchanged.
  a.add(json::parse(R"("not an array")"));
  auto calls = a.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "c0");
  EXPECT_EQ(calls[0].name, "write_file");
  EXPECT_EQ(parse_arguments(calls[0]).value(),
            json::parse(R"({"path":"notas.md","content":"a\"b"})"));
  EXPECT_EQ(calls[1].name, "read_file");
  EXPECT_EQ(parse_arguments(calls[1]).value()["path"], "x");
}

TEST(ToolCallAssembler, ArgumentsThatAreNotAnObjectAreAnError) {
  struct Row {
    std::string arguments;
    bool ok;
  };
  // Empty and whitespace-wrapped text are accepted. A cut object, an array and a cut literal are
  // all rejected.
  for (const auto& [args, ok] : std::vector<Row>{{"", true},
                                                 {" {} ", true},
                                                 {"{\"path\": \"a\"", false},
                                                 {"[1]", false},
                                                 {"nul", false}}) {
    SCOPED_TRACE(args);
    auto r = parse_arguments(ToolCall{"id", "read_file", args});
    EXPECT_EQ(r.ok(), ok);
    if (!ok) {
      // Each error sentence must name the tool whose arguments failed.
      EXPECT_NE(r.error().find("read_file"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace ruvo::server::model
