/*
 * Turns the agent's run events, heartbeats and change records into JSON objects, one function per
 * message kind; each builds a fresh object from its argument and keeps no state, so callers may
 * use them in any order.
 */
#include "agent/wire.h"

namespace ruvo::server::agent {

using nlohmann::json;

json event_json(const tools::Event& e) {
  switch (e.type) {
    case tools::Event::Type::Text:
      return {{"type", "text"}, {"text", e.text}};
    case tools::Event::Type::Plan:
      return {{"type", "plan"}, {"steps", e.text}};
    case tools::Event::Type::ToolCall:
      // A tool call whose input is not a JSON object, such as null, goes out with an empty object,
      // so `input` is always an object.
      return {{"type", "tool_call"},
              {"name", e.name},
              {"input", e.input.is_object() ? e.input : json::object()}};
    case tools::Event::Type::ToolResult:
      return {{"type", "tool_result"}, {"name", e.name}, {"result", e.text}};
    case tools::Event::Type::Error:
      return {{"type", "error"}, {"error", e.text}};
  }
  // Reached only for a type value outside the listed enumerators, since each case returns; the
  // page then sees an ordinary error event.
  return {{"type", "error"}, {"error", "evento desconocido"}};
}

json heartbeat_json(const Heartbeat& h) {
  json out = {{"type", "heartbeat"}, {"activity", h.activity}, {"elapsed_s", h.elapsed_s}};
  if (!h.phase.empty()) {
    out["phase"] = h.phase;
  }
  return out;
}

json done_json() { return {{"type", "done"}}; }

json changes_json(const std::vector<Change>& changes) {
  json list = json::array();
  for (const auto& c : changes) {
    list.push_back({{"id", c.id}, {"action", c.action}, {"path", c.path}});
  }
  return {{"changes", list}};
}

json diff_json(const ChangeDiff& d) { return {{"path", d.path}, {"diff", d.diff}}; }

json reverted_json(const Reverted& r) { return {{"path", r.path}, {"restored", r.restored}}; }

}  // namespace ruvo::server::agent
