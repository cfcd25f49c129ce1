/*
 * Checks that each event type yields exactly the fields the page reads, including a tool call with
 * no input, and that a heartbeat carries `phase` only when it is set.
 */
#include "agent/wire.h"

#include <gtest/gtest.h>

namespace ruvo::server::agent {
namespace {

using nlohmann::json;
using Type = tools::Event::Type;

TEST(AgentWire, EventsCarryTheFieldsThePageReads) {
  struct Row {
    tools::Event event;
    json wire;
  };
  // The fourth row gives a null input and expects an empty object back, the case event_json
  // replaces.
  const std::vector<Row> rows = {
      {{Type::Text, "hola", "", nullptr}, {{"type", "text"}, {"text", "hola"}}},
      {{Type::Plan, "[ ] a\n[x] b", "", nullptr}, {{"type", "plan"}, {"steps", "[ ] a\n[x] b"}}},
      {{Type::ToolCall, "", "read_file", {{"path", "a"}}},
       {{"type", "tool_call"}, {"name", "read_file"}, {"input", {{"path", "a"}}}}},
      {{Type::ToolCall, "", "x", nullptr},
       {{"type", "tool_call"}, {"name", "x"}, {"input", json::object()}}},
      {{Type::ToolResult, "ok", "read_file", nullptr},
       {{"type", "tool_result"}, {"name", "read_file"}, {"result", "ok"}}},
      {{Type::Error, "falló", "", nullptr}, {{"type", "error"}, {"error", "falló"}}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(event_json(row.event), row.wire);
  }
  // The initialiser's second value is the phase: with it empty the whole object must equal these
  // three keys, so any "phase" key at all would fail the match.
  EXPECT_EQ(heartbeat_json({4, "", "esperando"}),
            json({{"type", "heartbeat"}, {"activity", "esperando"}, {"elapsed_s", 4}}));
  EXPECT_EQ(heartbeat_json({4, "comando", "ejecutando: ls"})["phase"], "comando");
}

}  // namespace
}  // namespace ruvo::server::agent
