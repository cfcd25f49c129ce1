#pragma once
// What an agent run needs around the tool loop, kept out of the route: its settings from the
// environment, the one-run-per-workspace rule, the request the model sees and the heartbeat
// the connection thread sends while a model call or a tool is silent.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/safe_mode.h"
#include "core/config.h"  // Environment
#include "model/tool_turn.h"
#include "tools/loop.h"

namespace ruvo::server::agent {

struct AgentSettings {
  std::chrono::seconds command_timeout{120};   // RUVO_AGENT_COMMAND_TIMEOUT_S
  std::chrono::seconds heartbeat{3};           // RUVO_AGENT_HEARTBEAT_S
  std::chrono::milliseconds offline_pace{20};  // RUVO_OFFLINE_PACE_MS
  bool can_connect = true;                     // RUVO_WORKSPACE_CONNECT (0 turns it off)
};

/// Reads the agent's variables; a bad value is a sentence naming it.
Result<AgentSettings> agent_settings_from(const Environment& env);

/// The start-up line that says how commands run.
std::string terminal_mode_line(Isolation isolation);

/// At most one run per workspace. A slot is held for the run's life and freed on destruction.
class RunSlots {
 public:
  class Slot {
   public:
    Slot(RunSlots& owner, std::string key) : m_owner(&owner), m_key(std::move(key)) {}
    Slot(Slot&& o) noexcept
        : m_owner(std::exchange(o.m_owner, nullptr)), m_key(std::move(o.m_key)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    RunSlots* m_owner;
    std::string m_key;
  };
  /// A slot for `workspace`, or nothing when a run there is still going (the route's 409).
  std::optional<Slot> try_begin(const std::string& workspace);

 private:
  std::mutex m_mu;
  std::set<std::string> m_busy;
};

/// One line of the dialogue the page sends.
struct DialogueLine {
  std::string role;  // "user" or "assistant"; anything else is dropped
  std::string content;
};

/// The model's request: a system text about the workspace and its rules, the dialogue, and the
/// images on the last user message.
model::ToolTurnRequest agent_request(const std::vector<DialogueLine>& dialogue,
                                     const std::vector<std::string>& images,
                                     const std::string& model, const std::string& workspace_name,
                                     Isolation isolation);

struct Heartbeat {
  std::int64_t elapsed_s = 0;
  std::string phase;
  std::string activity;
};

/// The heartbeat to send now, if the run has been silent for a whole interval.
std::optional<Heartbeat> heartbeat_due(const tools::Activity::Now& activity,
                                       std::chrono::steady_clock::time_point last_event,
                                       std::chrono::steady_clock::time_point now,
                                       std::chrono::seconds interval);

}  // namespace ruvo::server::agent
