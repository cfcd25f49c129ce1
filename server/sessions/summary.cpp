/*
 * Turns the messages being compacted into a summary that continues an earlier one, preferring the
 * default model and falling back to one clipped line per message.
 */
#include "sessions/summary.h"

#include "model/registry.h"
#include "sessions/routes.h"

namespace ruvo::server::sessions {

// Newlines become spaces so each message stays on one line, and cut_text keeps at most 160 bytes
// of it without splitting a character; lines are joined to previous with "\n", and an empty
// previous with no messages gives "".
std::string extractive_summary(const std::string& previous, const std::vector<MessageRow>& ms) {
  std::string out = previous;
  for (const auto& m : ms) {
    std::string line = m.content;
    for (char& c : line) {
      if (c == '\n' || c == '\r') {
        c = ' ';
      }
    }
    if (!out.empty()) {
      out += "\n";
    }
    out += std::string("- ") + (m.role == "user" ? "Usuario" : "ruvo") + ": " + cut_text(line, 160);
  }
  return out;
}

std::string summarise(Services& s, const std::string& previous, const std::vector<MessageRow>& ms) {
  auto& registry = model::registry_of(s);
  std::string chosen;
  // The empty name asks for the default; chosen is filled with the model id that is then compared
  // against the offline model.
  model::Provider& provider = registry.pick("", chosen);
  if (chosen != model::k_offline_model_id) {
    model::ChatRequest req;
    req.model = chosen;
    std::string transcript = previous.empty() ? "" : "Resumen previo:\n" + previous + "\n\n";
    for (const auto& m : ms) {
      transcript += (m.role == "user" ? "Usuario: " : "Asistente: ") + m.content + "\n\n";
    }
    req.turns.push_back({"system",
                         "Resume la conversación en pocas frases, conservando datos, decisiones "
                         "y peticiones pendientes. Responde solo con el resumen.",
                         {},
                         {}});
    req.turns.push_back({"user", transcript, {}, {}});
    std::string text;
    // Only Text pieces are kept and the callback never stops the stream; a failed stream or an
    // empty answer falls through to the extractive summary.
    auto r = provider.stream(req, [&](model::PieceKind k, std::string_view piece) {
      if (k == model::PieceKind::Text) {
        text += piece;
      }
      return true;
    });
    if (r && !text.empty()) {
      return text;
    }
  }
  return extractive_summary(previous, ms);
}

}  // namespace ruvo::server::sessions
