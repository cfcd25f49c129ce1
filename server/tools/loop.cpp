/*
 * Implements the shared tool loop and the two text guards applied to every tool result. run_loop
 * offers each tool's spec, asks the model for a turn and appends the reply to the request. It then
 * runs each requested call and appends its result as a Tool message, and repeats until a turn asks
 * for no tools. Each result is made valid UTF-8 and then capped, so the model and the event sink
 * only ever get text of bounded size. Activity is a snapshot guarded by a mutex, written by the
 * loop and the tools and read from another thread.
 */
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

// Moves the cut point back over UTF-8 continuation bytes (10xxxxxx) so no character is split. For
// example, "a" plus a two-byte character with cap 2 puts text[2] on a continuation byte, so the
// cut falls at 1. The note gives the bytes kept and the original total.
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

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // n is the number of continuation bytes the lead byte announces. The value 9 marks a byte that
    // cannot start a character, such as a stray continuation byte or anything from 0xF8 up.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    // For a multi-byte lead byte, the whole sequence must fit before the end of the input.
    bool ok = n != 9 && i + n < bytes.size() + (n == 0 ? 1 : 0);
    unsigned cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k <= n; ++k) {
      if (i + k >= bytes.size()) {
        ok = false;
        break;
      }
      auto cc = static_cast<unsigned char>(bytes[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr unsigned k_min[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong encodings (values below k_min for their length), values above U+10FFFF and
    // surrogates.
    if (ok && n > 0 && (cp < k_min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      out.append(bytes.substr(i, n + 1));
      i += n + 1;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not part of a character
      // Only the failing lead byte is replaced and the scan goes on at the next byte, so a broken
      // "\xe2\x82" at the end becomes two U+FFFD.
      ++i;
    }
  }
  return out;
}

LoopEnd run_loop(model::ToolTurn& turn, model::ToolTurnRequest& request, Toolbox& tools,
                 const std::atomic<bool>& cancel, Activity& activity, const EventSink& emit,
                 const LoopLimits& limits) {
  // Clearing first makes a reused request offer exactly this toolbox.
  request.tools.clear();
  for (const auto& t : tools) {
    request.tools.push_back(t->spec());
  }
  ToolContext context{emit, cancel, activity};
  // Each step is one model turn plus every call that turn asked for.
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
    // Checked after the turn, so a cancelled turn's partial reply is neither recorded nor reported
    // as an error.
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
    // The assistant message with its calls has to come before the Tool messages that answer those
    // calls.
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
        // There is no break, so if two tools share a name the last one wins.
        if (t->spec().name == call.name) {
          tool = t.get();
        }
      }
      auto input = model::parse_arguments(call);
      // Unknown tools still get rows, so the failed call stays visible.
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
        // Tool errors become result text, so the model can recover and the run does not end.
        result = ran ? ran.value() : "Error: " + ran.error();
      }
      // Command output and files may hold any bytes; what reaches the model and the page is
      // text.
      result = cap_result(valid_utf8(result), limits.result_cap);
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
  // Reached only when every one of the max_steps turns asked for tools.
  emit(Event{Event::Type::Error,
             "El agente se detuvo tras " + std::to_string(limits.max_steps) +
                 " pasos sin terminar la tarea.",
             "", nullptr});
  return LoopEnd::StepLimit;
}

}  // namespace ruvo::server::tools
