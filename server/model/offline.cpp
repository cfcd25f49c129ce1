/*
 * Builds the offline model's fixed answer and streams it. offline_answer finds the last user turn,
 * counts its words and attachments, names the context it received without using it, and quotes up
 * to 400 bytes of the message. OfflineProvider::stream sends the thinking line by line and the
 * answer word by word. It pauses m_pace before each piece and stops when the request is no longer
 * wanted or the sink refuses a piece.
 */
#include "model/offline.h"

#include <algorithm>
#include <thread>

namespace ruvo::server::model {

namespace {

// Cuts at a byte count without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) {
    return std::string(s);
  }
  size_t end = max;
  // Steps back over continuation bytes (10xxxxxx) so the cut lands at the start of a character.
  // For example, "añ" (a, 0xC3, 0xB1) cut at 2 backs off to 1 and gives "a…".
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  // The ellipsis is added after the cut, so the result can be a few bytes longer than max.
  return std::string(s.substr(0, end)) + "…";
}

size_t count_words(std::string_view s) {
  size_t n = 0;
  bool in_word = false;
  for (char c : s) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space && !in_word) {
      ++n;
    }
    // A word starts at each non-blank that follows a blank or the start of the text. For example,
    // "  a  b" gives 2.
    in_word = !space;
  }
  return n;
}

// Pieces of roughly one word each, keeping the separators, so the text streams like a model's.
std::vector<std::string_view> word_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each piece keeps its trailing separator, so joining the pieces restores the text exactly.
    // For example, "a b\nc" gives "a ", "b\n" and "c".
    if ((text[i] == ' ' || text[i] == '\n') && i + 1 > start) {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) {
    out.push_back(text.substr(start));
  }
  return out;
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the context held, said plainly: this model reads none of it.
std::string context_line(const ChatRequest& request) {
  std::vector<std::string> parts;
  if (!request.context.agent.empty()) {
    parts.push_back("el agente «" + request.context.agent + "»");
  }
  if (request.context.memory_items > 0) {
    parts.push_back(plural(request.context.memory_items, "recuerdo", "recuerdos"));
  }
  if (!request.fragments.empty()) {
    std::vector<std::string> files;
    for (const auto& f : request.fragments) {
      // Only distinct sources are counted, so three fragments from two files read "3 fragmentos de
      // 2 archivos".
      if (std::find(files.begin(), files.end(), f.source) == files.end()) {
        files.push_back(f.source);
      }
    }
    parts.push_back(plural(request.fragments.size(), "fragmento", "fragmentos") + " de " +
                    plural(files.size(), "archivo", "archivos"));
  }
  if (parts.empty()) {
    return {};
  }
  std::string line = "Contexto recibido: ";
  for (size_t i = 0; i < parts.size(); ++i) {
    // Commas go between the parts and " y " before the last one, so three parts read "A, B y C".
    line += (i == 0 ? "" : i + 1 == parts.size() ? " y " : ", ") + parts[i];
  }
  return line + ". No lo uso: solo lo indico.";
}

}  // namespace

std::vector<ModelInfo> OfflineProvider::models() {
  // This is the only entry, and it is always marked available.
  return {{std::string(k_offline_model_id), "ruvo sin conexión",
           "Modelo de demostración integrado: respuestas fijas, no es un modelo de lenguaje "
           "real.",
           true}};
}

OfflineAnswer offline_answer(const ChatRequest& request) {
  const Turn* last = nullptr;
  size_t user_turns = 0;
  // Only user turns count. The last one supplies the message and attachments, and user_turns
  // numbers this message.
  for (const auto& t : request.turns) {
    if (t.role == "user") {
      last = &t;
      ++user_turns;
    }
  }
  // With no user turn, the quoted message is empty and no attachments are reported.
  std::string message = last ? last->content : std::string();
  size_t images = last ? last->images.size() : 0;
  size_t files = last ? last->files.size() : 0;

  OfflineAnswer a;
  a.thinking = "El mensaje tiene " + std::to_string(count_words(message)) + " palabras.\n" +
               "Soy el modelo sin conexión: no entiendo el texto, solo lo describo.\n" +
               "Preparo una respuesta fija de demostración.\n";
  a.text =
      "Soy **ruvo sin conexión**, el modelo de demostración integrado en ruvo. No soy un modelo "
      "de lenguaje real: no entiendo tu mensaje ni busco información; solo muestro cómo "
      "funciona la interfaz.\n\n";
  a.text += "Mensaje " + std::to_string(user_turns) + " de esta conversación";
  if (images > 0 || files > 0) {
    a.text += ", con " + std::to_string(images) + " imagen(es) y " + std::to_string(files) +
              " archivo(s) adjuntos";
  }
  a.text += ". Esto es lo que he recibido:\n\n";
  if (std::string note = context_line(request); !note.empty()) {
    a.text += note + "\n\n";
  }
  std::string quoted = cut_utf8(message, 400);
  a.text += "> ";
  // Every quoted line is prefixed with "> " so a multi-line message stays one Markdown quote.
  for (char c : quoted) {
    a.text += c;
    if (c == '\n') {
      a.text += "> ";
    }
  }
  a.text +=
      "\n\nPara obtener respuestas reales, indica un servicio compatible con OpenAI en "
      "`RUVO_LLM_URL` (y su clave en `RUVO_LLM_KEY`) y reinicia ruvo-backend.";
  return a;
}

Result<StreamEnd> OfflineProvider::stream(const ChatRequest& request, const PieceSink& sink) {
  OfflineAnswer a = offline_answer(request);
  for (auto [kind, text] : {std::pair{PieceKind::Thinking, std::string_view(a.thinking)},
                            std::pair{PieceKind::Text, std::string_view(a.text)}}) {
    std::vector<std::string_view> pieces =
        kind == PieceKind::Thinking ? std::vector<std::string_view>{} : word_pieces(text);
    if (kind == PieceKind::Thinking) {
      // Reasoning arrives one step (line) at a time.
      size_t start = 0;
      for (size_t nl = text.find('\n'); nl != std::string_view::npos;
           nl = text.find('\n', start)) {
        pieces.push_back(text.substr(start, nl + 1 - start));
        start = nl + 1;
      }
    }
    for (auto piece : pieces) {
      if (m_pace.count() > 0) {
        std::this_thread::sleep_for(m_pace);
      }
      // Cancellation is checked after the pause and before each piece, so a cancel takes effect
      // within one pace.
      if (request.still_wanted && !request.still_wanted()) {
        return StreamEnd::Cancelled;
      }
      // A sink that returns false also ends the stream as Cancelled.
      if (!sink(kind, piece)) {
        return StreamEnd::Cancelled;
      }
    }
  }
  return StreamEnd::Completed;
}

}  // namespace ruvo::server::model
