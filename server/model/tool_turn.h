#pragma once
// One tool-calling turn of a model: the dialogue so far and the tools it may call go in; its
// text and the calls it wants come out. The tool loop is written against this interface
// only, so every provider (remote or the offline agent) serves chat, agent and tasks alike.
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ruvo::server::model {

/// A tool the model may call; `parameters` is its JSON Schema.
struct ToolSpec {
  std::string name;
  std::string description;
  nlohmann::json parameters;
};

/// A call the model asked for; `arguments` is the JSON text as the model wrote it.
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

enum class Role { System, User, Assistant, Tool };

struct Message {
  Role role = Role::User;
  std::string content;
  std::vector<std::string> images;  // data URLs, user messages only
  std::vector<ToolCall> calls;      // assistant messages that called tools
  std::string call_id;              // tool messages: the call they answer
  std::string name;                 // tool messages: the tool's name
};

struct ToolTurnRequest {
  std::string model;
  std::vector<Message> messages;
  std::vector<ToolSpec> tools;
};

struct ToolTurnReply {
  std::string text;
  std::vector<ToolCall> calls;
};

/// Receives the turn's text as it arrives.
using TextSink = std::function<void(std::string_view)>;

class ToolTurn {
 public:
  virtual ~ToolTurn() = default;
  /// Runs one turn. `cancel` is polled; once set the turn returns quickly (its result is
  /// then ignored). Errors are sentences fit to show to the user.
  virtual Result<ToolTurnReply> turn(const ToolTurnRequest& request, const TextSink& on_text,
                                     const std::atomic<bool>& cancel) = 0;
};

}  // namespace ruvo::server::model
