#pragma once
// The one tool loop: a model turn, the tools it asked for, their results back to the model,
// again, until a turn asks for nothing more. Chat, the agent and tasks all run through it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "model/tool_turn.h"

namespace ruvo::server::tools {

/// What a run reports as it goes; the route turns these into stream events.
struct Event {
  enum class Type { Text, Plan, ToolCall, ToolResult, Error };
  Type type;
  std::string text;      // Text: the piece; Plan: the steps, one per line; ToolResult: the
                         // result; Error: the sentence
  std::string name;      // ToolCall, ToolResult: the tool
  nlohmann::json input;  // ToolCall: the arguments
};
using EventSink = std::function<void(const Event&)>;

/// What the run is doing now, read by the connection thread for its heartbeats.
class Activity {
 public:
  struct Now {
    std::string phase;
    std::string activity;
    std::chrono::steady_clock::time_point since;
  };
  void set(std::string phase, std::string activity);
  Now now() const;

 private:
  mutable std::mutex m_mu;
  Now m_now{"", "", std::chrono::steady_clock::now()};
};

/// What a tool gets besides its input.
struct ToolContext {
  const EventSink& emit;
  const std::atomic<bool>& cancel;
  Activity& activity;
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual model::ToolSpec spec() const = 0;
  /// The result text for the model; an error is also shown to the model, which may recover.
  virtual Result<std::string> run(const nlohmann::json& input, ToolContext& context) = 0;
  /// False for tools whose effect is its own event (the plan): no call/result rows.
  virtual bool shows_row() const { return true; }
};

using Toolbox = std::vector<std::unique_ptr<Tool>>;

struct LoopLimits {
  int max_steps = 25;
  size_t result_cap = 32 * 1024;
};

enum class LoopEnd { Answered, StepLimit, Cancelled, Failed };

/// Runs turns until one asks for no tool, the step limit, a failed turn or `cancel`. Each
/// failure that ends the run is reported as an Error event first. `request.tools` is filled
/// from `tools`; `request.messages` grows with the run's turns and results.
LoopEnd run_loop(model::ToolTurn& turn, model::ToolTurnRequest& request, Toolbox& tools,
                 const std::atomic<bool>& cancel, Activity& activity, const EventSink& emit,
                 const LoopLimits& limits = {});

/// The bytes as UTF-8 text: every byte that is not part of a valid character becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

/// Cuts a result to `cap` bytes (never inside a UTF-8 character) with a note saying so.
std::string cap_result(std::string text, size_t cap);

}  // namespace ruvo::server::tools
