#pragma once
// The built-in offline agent: fixed rules instead of a language model, so the code agent can be
// shown and tested with nothing installed. It reads the last user message (arguments between
// backticks), plans, calls one tool through the same loop as any model, ticks the plan and
// reports. It says plainly what it is.
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "model/tool_turn.h"

namespace ruvo::server::model {

/// The offline agent's next move: a tool call, or (when `call` is empty) its final text.
struct OfflineMove {
  std::optional<ToolCall> call;
  std::string text;
};

/// Pure: the same dialogue always gives the same move.
OfflineMove offline_agent_step(const std::vector<Message>& dialogue);

/// The offline agent as a turn; `pace` is the pause before each piece of text and each call.
class OfflineAgentTurn : public ToolTurn {
 public:
  explicit OfflineAgentTurn(std::chrono::milliseconds pace) : m_pace(pace) {}
  Result<ToolTurnReply> turn(const ToolTurnRequest& request, const TextSink& on_text,
                             const std::atomic<bool>& cancel) override;

 private:
  std::chrono::milliseconds m_pace;
};

}  // namespace ruvo::server::model
