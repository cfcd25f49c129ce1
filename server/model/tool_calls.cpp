/*
 * Reassembles streamed tool calls and reads their arguments. add merges each delta piece into the
 * call stored under its index, and calls copies the calls out in ascending index order.
 * parse_arguments turns a call's joined argument text into a JSON object or into an error sentence
 * naming the tool.
 */
#include "model/tool_calls.h"

namespace ruvo::server::model {

void ToolCallAssembler::add(const nlohmann::json& tool_calls) {
  if (!tool_calls.is_array()) {
    return;
  }
  for (const auto& piece : tool_calls) {
    if (!piece.is_object()) {
      continue;
    }
    // A piece without an integer index counts as call 0.
    long long index = 0;
    if (auto it = piece.find("index"); it != piece.end() && it->is_number_integer()) {
      index = it->get<long long>();
    }
    ToolCall& call = m_calls[index];
    // A later id replaces an earlier one.
    if (auto it = piece.find("id"); it != piece.end() && it->is_string()) {
      call.id = it->get<std::string>();
    }
    auto fn = piece.find("function");
    if (fn == piece.end() || !fn->is_object()) {
      continue;
    }
    if (auto it = fn->find("name"); it != fn->end() && it->is_string()) {
      // Name and arguments are appended because each delta carries only the next slice of them.
      call.name += it->get<std::string>();
    }
    if (auto it = fn->find("arguments"); it != fn->end() && it->is_string()) {
      call.arguments += it->get<std::string>();
    }
  }
}

std::vector<ToolCall> ToolCallAssembler::calls() const {
  std::vector<ToolCall> out;
  for (const auto& [index, call] : m_calls) {
    out.push_back(call);
    // A call whose pieces carried no id gets one from its index, so index 2 becomes "call_2".
    if (out.back().id.empty()) {
      out.back().id = "call_" + std::to_string(index);
    }
  }
  return out;
}

Result<nlohmann::json> parse_arguments(const ToolCall& call) {
  // Text that is empty or only whitespace counts as an empty object.
  if (call.arguments.find_first_not_of(" \t\r\n") == std::string::npos) {
    return nlohmann::json::object();
  }
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(call.arguments, nullptr, false);
  if (parsed.is_discarded()) {
    return Error{"los argumentos de " + call.name + " no son JSON válido"};
  }
  if (!parsed.is_object()) {
    return Error{"los argumentos de " + call.name + " deben ser un objeto JSON"};
  }
  return parsed;
}

}  // namespace ruvo::server::model
