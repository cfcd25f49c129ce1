#pragma once
// Streamed OpenAI-compatible answers send a tool call in pieces: each delta names the call by
// its `index`, and the name and the JSON arguments arrive cut anywhere, even mid-string, with
// pieces of several calls interleaved. This puts them back together.
#include <map>
#include <nlohmann/json.hpp>

#include "model/tool_turn.h"

namespace ruvo::server::model {

class ToolCallAssembler {
 public:
  /// Takes the `tool_calls` array of one streamed `delta` (anything else is ignored).
  void add(const nlohmann::json& tool_calls);
  /// The calls so far, in index order.
  std::vector<ToolCall> calls() const;

 private:
  std::map<long long, ToolCall> m_calls;
};

/// The arguments of a call as a JSON object ("" counts as {}); bad JSON or another JSON type
/// is an error sentence that the loop hands back to the model as the call's result.
Result<nlohmann::json> parse_arguments(const ToolCall& call);

}  // namespace ruvo::server::model
