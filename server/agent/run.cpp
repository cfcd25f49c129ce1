/*
 * Builds what an agent run uses besides the tool loop: settings parsed from environment variables
 * with ranges, the start-up line about how commands run, a per-workspace slot set, the model
 * request, and the heartbeat check. RunSlots tracks busy workspaces in a mutex-guarded set;
 * try_begin adds the key and the Slot it returns removes it when destroyed. agent_request
 * assembles a system message, the user and assistant lines, and the images; heartbeat_due decides
 * from two timestamps whether a heartbeat is due.
 */
#include "agent/run.h"

#include <charconv>

namespace ruvo::server::agent {
namespace {

// A missing or empty variable gives the fallback. Anything else must parse completely as a number
// within [min, max]: "3s" fails because text is left over, "-1" parses but is below a min of 0,
// and "yes" does not parse. The error always starts with the variable's name.
Result<long> whole_number(const Environment& env, const char* name, long fallback, long min,
                          long max) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) {
    return fallback;
  }
  const std::string& text = it->second;
  long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
    return Error{std::string(name) + " must be a whole number between " + std::to_string(min) +
                 " and " + std::to_string(max) + "."};
  }
  return value;
}

}  // namespace

Result<AgentSettings> agent_settings_from(const Environment& env) {
  AgentSettings s;
  auto timeout = whole_number(env, "RUVO_AGENT_COMMAND_TIMEOUT_S", 120, 1, 86400);
  auto heartbeat = whole_number(env, "RUVO_AGENT_HEARTBEAT_S", 3, 1, 3600);
  auto pace = whole_number(env, "RUVO_OFFLINE_PACE_MS", 20, 0, 10000);
  auto connect = whole_number(env, "RUVO_WORKSPACE_CONNECT", 1, 0, 1);
  // All four are parsed first; the first failure, in the order timeout, heartbeat, pace, connect,
  // is the error returned.
  for (const auto* r : {&timeout, &heartbeat, &pace, &connect}) {
    if (!*r) {
      return Error{r->error()};
    }
  }
  s.command_timeout = std::chrono::seconds(timeout.value());
  s.heartbeat = std::chrono::seconds(heartbeat.value());
  s.offline_pace = std::chrono::milliseconds(pace.value());
  // The range 0 to 1 lets only "0" and "1" through, so this comparison covers every accepted
  // value.
  s.can_connect = connect.value() == 1;
  return s;
}

std::string terminal_mode_line(Isolation isolation) {
  return isolation == Isolation::Sandbox
             ? "[agent] los comandos corren en un entorno aislado (bubblewrap: sistema de solo "
               "lectura, sin red, solo el proyecto escribible)"
             : "[agent] bubblewrap no funciona aquí: los comandos corren sin aislamiento y el modo "
               "seguro no admite compilar ni ejecutar pruebas sin aprobación";
}

RunSlots::Slot::~Slot() {
  // A moved-from slot has a null owner, so only the slot that still holds the key frees it.
  if (m_owner != nullptr) {
    std::lock_guard lock(m_owner->m_mu);
    m_owner->m_busy.erase(m_key);
  }
}

std::optional<RunSlots::Slot> RunSlots::try_begin(const std::string& workspace) {
  std::lock_guard lock(m_mu);
  // insert reports false when the key is already present, meaning a run there has not yet dropped
  // its slot.
  if (!m_busy.insert(workspace).second) {
    return std::nullopt;
  }
  // Built in place because Slot has no move assignment.
  return std::optional<Slot>(std::in_place, *this, workspace);
}

model::ToolTurnRequest agent_request(const std::vector<DialogueLine>& dialogue,
                                     const std::vector<std::string>& images,
                                     const std::string& model, const std::string& workspace_name,
                                     Isolation isolation) {
  model::ToolTurnRequest req;
  req.model = model;
  std::string system =
      "Eres ruvo, un agente de programación que trabaja en la carpeta del proyecto «" +
      workspace_name +
      "». Usa las herramientas para leer, buscar, escribir y ejecutar; las rutas son relativas "
      "a esa carpeta y nada fuera de ella es accesible. Empieza con update_plan y marca los "
      "pasos terminados con \"[x] \". Los comandos corren en modo seguro: un resultado que "
      "empieza por MODO_SEGURO significa que el usuario debe aprobarlo; díselo y no lo "
      "esquives. ";
  system += isolation == Isolation::Sandbox
                ? "Los comandos corren aislados, sin red."
                : "Compilar o ejecutar pruebas necesita la aprobación del usuario.";
  system += " Responde en el idioma del usuario.";
  req.messages.push_back({model::Role::System, system, {}, {}, "", ""});
  for (const auto& line : dialogue) {
    // Any other role, such as "tool", is dropped; the system text is always the first message.
    if (line.role == "user" || line.role == "assistant") {
      req.messages.push_back({line.role == "user" ? model::Role::User : model::Role::Assistant,
                              line.content,
                              {},
                              {},
                              "",
                              ""});
    }
  }
  // Walks back from the end so only the last user message gets the images; with no user message,
  // they go nowhere.
  for (auto it = req.messages.rbegin(); it != req.messages.rend(); ++it) {
    if (it->role == model::Role::User) {
      it->images = images;
      break;
    }
  }
  return req;
}

std::optional<Heartbeat> heartbeat_due(const tools::Activity::Now& activity,
                                       std::chrono::steady_clock::time_point last_event,
                                       std::chrono::steady_clock::time_point now,
                                       std::chrono::seconds interval) {
  // The silence is measured from the last event sent. From the last event at 1 s, a check at 3 s
  // has 2 s of silence, under an interval of 3 s, so nothing is due; at 7 s it is.
  if (now - last_event < interval) {
    return std::nullopt;
  }
  Heartbeat h;
  // Elapsed counts from the start of the current activity, not from the last event, so the 7 s
  // check above reports 7 with since at 0.
  h.elapsed_s = std::chrono::duration_cast<std::chrono::seconds>(now - activity.since).count();
  h.phase = activity.phase;
  h.activity = activity.activity.empty() ? "trabajando" : activity.activity;
  return h;
}

}  // namespace ruvo::server::agent
