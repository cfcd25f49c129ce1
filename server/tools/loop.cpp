#include "tools/loop.h"

#include "model/tool_calls.h"

namespace ruvo::server::tools {

void Activity::set(std::string phase, std::string activity) {
  std::lock_guard lock(m_mu);
  m_now = {std::move(phase), std::move(activity), std::chrono::steady_clock::now()};
}

Activity::Now Activity::now() const {
  std::lock_guard lock(m_mu);
  return m_now;
}

std::string cap_result(std::string text, size_t cap) {
  if (text.size() <= cap) {
    return text;
  }
  size_t total = text.size();
  size_t end = cap;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
  text += "\n[resultado cortado: se muestran " + std::to_string(end) + " de " +
          std::to_string(total) + " bytes]";
  return text;
}

LoopEnd run_loop(model::ToolTurn& turn, model::ToolTurnRequest& request, Toolbox& tools,
                 const std::atomic<bool>& cancel, Activity& activity, const EventSink& emit,
                 const LoopLimits& limits) {
  request.tools.clear();
  for (const auto& t : tools) {
    request.tools.push_back(t->spec());
  }
  ToolContext context{emit, cancel, activity};
  for (int step = 0; step < limits.max_steps; ++step) {
    if (cancel.load()) {
      return LoopEnd::Cancelled;
    }
    activity.set("modelo", "esperando al modelo");
    auto reply = turn.turn(
        request,
        [&](std::string_view piece) {
          if (!piece.empty()) {
            emit(Event{Event::Type::Text, std::string(piece), "", nullptr});
          }
        },
        cancel);
    if (cancel.load()) {
      return LoopEnd::Cancelled;
    }
    if (!reply) {
      emit(Event{Event::Type::Error, reply.error(), "", nullptr});
      return LoopEnd::Failed;
    }
    model::Message said;
    said.role = model::Role::Assistant;
    said.content = reply.value().text;
    said.calls = reply.value().calls;
    request.messages.push_back(said);
    if (said.calls.empty()) {
      return LoopEnd::Answered;
    }
    for (const auto& call : said.calls) {
      if (cancel.load()) {
        return LoopEnd::Cancelled;
      }
      Tool* tool = nullptr;
      for (const auto& t : tools) {
        if (t->spec().name == call.name) {
          tool = t.get();
        }
      }
      auto input = model::parse_arguments(call);
      bool row = tool == nullptr || tool->shows_row();
      if (row) {
        emit(Event{Event::Type::ToolCall, "", call.name,
                   input ? input.value() : nlohmann::json::object()});
      }
      std::string result;
      if (tool == nullptr) {
        result = "Error: no existe la herramienta " + call.name + ".";
      } else if (!input) {
        result = "Error: " + input.error() + ".";
      } else {
        auto ran = tool->run(input.value(), context);
        result = ran ? ran.value() : "Error: " + ran.error();
      }
      result = cap_result(std::move(result), limits.result_cap);
      if (row) {
        emit(Event{Event::Type::ToolResult, result, call.name, nullptr});
      }
      model::Message answer;
      answer.role = model::Role::Tool;
      answer.content = result;
      answer.call_id = call.id;
      answer.name = call.name;
      request.messages.push_back(std::move(answer));
    }
  }
  emit(Event{Event::Type::Error,
             "El agente se detuvo tras " + std::to_string(limits.max_steps) +
                 " pasos sin terminar la tarea.",
             "", nullptr});
  return LoopEnd::StepLimit;
}

}  // namespace ruvo::server::tools
