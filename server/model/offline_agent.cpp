/*
 * Runs the offline agent as a deterministic sequence of moves over the dialogue. parse_order reads
 * the first word and the backticked arguments of the last user message into an Order.
 * offline_agent_step counts the calls made since that message to choose the next move: open the
 * plan, run the tool, tick the plan, then give text built from the tool's result.
 * OfflineAgentTurn::turn wraps one step, returning the call or streaming the text a few words at a
 * time.
 */
#include "model/offline_agent.h"

#include <nlohmann/json.hpp>
#include <thread>

namespace ruvo::server::model {
namespace {

using nlohmann::json;

constexpr const char* k_help =
    "Soy el agente offline integrado de ruvo: sigo reglas fijas y no soy un modelo de lenguaje. "
    "Entiendo estas órdenes (los argumentos van entre comillas invertidas):\n\n"
    "- crea `ruta` con `texto`\n"
    "- edita `ruta`: `viejo` -> `nuevo`\n"
    "- lee `ruta`\n"
    "- busca `texto`\n"
    "- ejecuta `comando`\n"
    "- reintenta (repite el último comando pedido)";

// An Order with an empty tool but a done text is a direct answer, with no tool run.
struct Order {
  std::string tool;  // empty: not understood
  json args;
  std::string step;  // the plan line
  std::string done;  // what the final text says on success
};

// Backticks are paired in order. An unpaired final backtick is ignored, so "`a` y `b" gives only
// "a".
std::vector<std::string> backticked(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t open = text.find('`', at);
    if (open == std::string_view::npos) {
      break;
    }
    size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) {
      break;
    }
    out.emplace_back(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

std::string first_word(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) {
    return "";
  }
  // The word ends at a blank, colon or backtick, so "edita:" gives "edita". tolower makes the
  // match case-insensitive for ASCII, so "Lee" becomes "lee".
  size_t end = text.find_first_of(" \t\r\n:`", start);
  std::string w(
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  for (auto& c : w) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return w;
}

// A literal text as an RE2 pattern.
std::string quote_meta(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each regex metacharacter gets a backslash, so "a.b(" becomes "a\.b\(".
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::optional<Order> command_order(const std::string& command) {
  return Order{"run_command",
               {{"command", command}},
               "Ejecutar `" + command + "`",
               "Ejecuté `" + command + "`."};
}

std::optional<Order> parse_order(const std::vector<Message>& dialogue, size_t last_user) {
  const std::string& text = dialogue[last_user].content;
  std::string verb = first_word(text);
  auto args = backticked(text);
  // Extra arguments are ignored. With too few, every branch falls through to nullopt, and the
  // caller answers with the help text.
  if (verb == "crea" && args.size() >= 2) {
    return Order{"write_file",
                 {{"path", args[0]}, {"content", args[1]}},
                 "Crear `" + args[0] + "`",
                 "Creé `" + args[0] + "`."};
  }
  if (verb == "edita" && args.size() >= 3) {
    return Order{"edit_file",
                 {{"path", args[0]}, {"old", args[1]}, {"new", args[2]}},
                 "Editar `" + args[0] + "`",
                 "Edité `" + args[0] + "`."};
  }
  if (verb == "lee" && !args.empty()) {
    return Order{"read_file",
                 {{"path", args[0]}},
                 "Leer `" + args[0] + "`",
                 "Contenido de `" + args[0] + "`:"};
  }
  if (verb == "busca" && !args.empty()) {
    return Order{"search",
                 {{"pattern", quote_meta(args[0])}},
                 "Buscar `" + args[0] + "`",
                 "Coincidencias de `" + args[0] + "`:"};
  }
  if (verb == "ejecuta" && !args.empty()) {
    return command_order(args[0]);
  }
  if (verb == "reintenta") {
    // The last command asked for earlier in the dialogue.
    for (size_t i = last_user; i-- > 0;) {
      if (dialogue[i].role == Role::User && first_word(dialogue[i].content) == "ejecuta") {
        auto earlier = backticked(dialogue[i].content);
        if (!earlier.empty()) {
          return command_order(earlier[0]);
        }
      }
    }
    // The empty tool makes offline_agent_step reply with this text directly.
    return Order{"", nullptr, "", "No hay ningún comando anterior que reintentar."};
  }
  return std::nullopt;
}

ToolCall make_call(const std::string& name, const json& args, size_t n) {
  // Call ids are "offline-" followed by the step, 0, 1 or 2, so they are distinct within one
  // request.
  return {"offline-" + std::to_string(n), name, args.dump()};
}

std::string fenced(const std::string& text) {
  std::string body = text;
  if (!body.empty() && body.back() != '\n') {
    body += '\n';
  }
  return "```\n" + body + "```";
}

}  // namespace

OfflineMove offline_agent_step(const std::vector<Message>& dialogue) {
  size_t last_user = dialogue.size();
  for (size_t i = dialogue.size(); i-- > 0;) {
    if (dialogue[i].role == Role::User) {
      last_user = i;
      break;
    }
  }
  // The dialogue has no user message at all, so the reply is the help text.
  if (last_user == dialogue.size()) {
    return {std::nullopt, k_help};
  }
  auto order = parse_order(dialogue, last_user);
  if (!order) {
    return {std::nullopt, k_help};
  }
  if (order->tool.empty()) {
    return {std::nullopt, order->done};
  }
  // Where the run is: the calls made and the results read since the user spoke.
  std::vector<const Message*> results;
  size_t calls = 0;
  // Only messages after the last user message count, so each new request restarts at step 0.
  for (size_t i = last_user + 1; i < dialogue.size(); ++i) {
    calls += dialogue[i].calls.size();
    if (dialogue[i].role == Role::Tool) {
      results.push_back(&dialogue[i]);
    }
  }
  const std::string plan_open = "[x] Entender la petición\n[ ] " + order->step;
  const std::string plan_done = "[x] Entender la petición\n[x] " + order->step;
  // The number of calls made since the user spoke selects the step: 0 opens the plan, 1 runs the
  // tool, 2 ticks the plan, and 3 or more gives the final text.
  switch (calls) {
    case 0:
      return {make_call("update_plan", {{"steps", plan_open}}, 0), ""};
    case 1:
      return {make_call(order->tool, order->args, 1), ""};
    case 2:
      return {make_call("update_plan", {{"steps", plan_done}}, 2), ""};
    default:
      break;
  }
  std::string result;
  for (const auto* r : results) {
    // The last result from a tool with this order's name is used. The name test skips update_plan
    // results.
    if (r->name == order->tool) {
      result = r->content;
    }
  }
  // A MODO_SEGURO result means the command was not run. The reply names the command, quotes the
  // result and points to "reintenta".
  if (result.starts_with("MODO_SEGURO")) {
    return {std::nullopt, "El modo seguro bloqueó `" + order->args.value("command", "") +
                              "`. Si quieres ejecutarlo, pulsa «Permitir una vez» y dime "
                              "«reintenta».\n\n" +
                              fenced(result)};
  }
  if (result.starts_with("Error: ")) {
    // substr(7) removes the "Error: " prefix.
    return {std::nullopt, "No pude hacerlo. " + result.substr(7)};
  }
  // Write and edit results are not echoed. Only the done line is returned.
  if (order->tool == "write_file" || order->tool == "edit_file") {
    return {std::nullopt, order->done};
  }
  return {std::nullopt, order->done + "\n\n" + fenced(result)};
}

Result<ToolTurnReply> OfflineAgentTurn::turn(const ToolTurnRequest& request,
                                             const TextSink& on_text,
                                             const std::atomic<bool>& cancel) {
  auto move = offline_agent_step(request.messages);
  ToolTurnReply reply;
  auto pause = [&] {
    if (m_pace.count() > 0) {
      std::this_thread::sleep_for(m_pace);
    }
  };
  // A call is returned with no text. The caller runs it and asks again with the result added,
  // which moves the count to the next step.
  if (move.call) {
    pause();
    reply.calls.push_back(*move.call);
    return reply;
  }
  // Streamed a few words at a time so the page shows it arriving, like a model's answer.
  const std::string& text = move.text;
  size_t at = 0;
  // cancel is checked before each chunk. A cancelled turn returns the text sent so far, with no
  // error.
  while (at < text.size() && !cancel.load()) {
    size_t end = at;
    // Each chunk reaches up to four spaces further, and each space begins the next chunk. For
    // example, "a b c d e f" goes out as "a b c d" and " e f".
    for (int words = 0; words < 4 && end < text.size(); ++words) {
      end = text.find(' ', end + 1);
      if (end == std::string::npos) {
        end = text.size();
      }
    }
    pause();
    on_text(std::string_view(text).substr(at, end - at));
    reply.text.append(text, at, end - at);
    at = end;
  }
  return reply;
}

}  // namespace ruvo::server::model
