/*
 * Serves two routes. One makes a picture or speech from a prompt, or answers about an attached
 * picture. The other stores a generated item in a conversation as a question and an answer.
 * Pictures come from a configured image service or from offline_png, speech from speak with a
 * voice chosen among the installed ones, and image questions go to the model the registry picks.
 * Results travel as base64 or text in a JSON "media" object and failures as an "error" sentence.
 * Each handler reads and validates every field before acting.
 */
#include "media/media.h"

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "http/response.h"
#include "http/uncompressed.h"
#include "media/image_info.h"
#include "media/images_client.h"
#include "media/offline_image.h"
#include "media/speech.h"
#include "model/base64.h"
#include "model/catalog.h"
#include "model/registry.h"
#include "sessions/chat_store.h"
#include "store/store.h"

namespace ruvo::server::media {

namespace {

using nlohmann::json;

// Upper bound on the prompt length both routes accept.
constexpr size_t k_max_prompt = 20000;
// An attached picture arrives as a data URL inside the JSON body.
constexpr size_t k_body_limit = 24 * 1024 * 1024;
// espeak-ng reads about 15 characters a second: longer texts would outlive its time limit.
constexpr size_t k_max_speech = 4000;

// tipo tells the client what the base64 holds: "imagen" or "audio" here.
json media_reply(const std::string& bytes, const std::string& mime, const char* tipo) {
  return {{"media", {{"b64", model::base64_encode(bytes)}, {"mime", mime}, {"tipo", tipo}}}};
}

json error_reply(std::string sentence) { return {{"error", std::move(sentence)}}; }

// Pictures and speech travel as base64 inside the JSON: nothing to gain from compressing it.
void reply(httplib::Response& res, const json& body) {
  http::send_uncompressed(res, body.dump(-1, ' ', false, json::error_handler_t::replace),
                          "application/json");
}

// The installed voices are asked for once; espeak-ng takes a while to list them.
class Voices {
 public:
  // call_once makes concurrent first requests wait for a single listing. Later calls return the
  // cached list, even if it is empty.
  const std::vector<std::string>& get() {
    std::call_once(m_once, [this] { m_voices = speech_voices(); });
    return m_voices;
  }

 private:
  std::once_flag m_once;
  std::vector<std::string> m_voices;
};

json make_image(Services& s, const std::string& prompt) {
  // When a service is configured, its failure is returned as it is, with no fallback to the
  // offline picture.
  if (s.config.images.configured()) {
    ImagesService service{s.config.images.url, s.config.images.key, s.config.images.model};
    auto image = generate_image(service, prompt);
    if (!image) {
      return error_reply(image.error());
    }
    return media_reply(image.value().bytes, image.value().mime, "imagen");
  }
  auto png = offline_png(prompt);
  if (!png) {
    log_line("offline picture failed: " + png.error());
    return error_reply("No pude dibujar la imagen de demostración.");
  }
  return media_reply(png.value(), "image/png", "imagen");
}

json make_speech(const std::string& prompt, const std::string& accept_language, Voices& voices) {
  // Checked before speaking, so a long text fails at once instead of after the synthesis time
  // limit.
  if (prompt.size() > k_max_speech) {
    return error_reply(
        "El texto es demasiado largo para leerlo en voz alta (como mucho 4.000 "
        "caracteres).");
  }
  // The voice is chosen from the request's Accept-Language among the installed voices.
  auto wav = speak(prompt, choose_voice(accept_language, voices.get()));
  if (!wav) {
    log_line("speech failed: " + wav.error());
    return error_reply(
        "No pude generar el audio: la síntesis de voz (espeak-ng) no está "
        "disponible en este equipo.");
  }
  return media_reply(wav.value(), "audio/wav", "audio");
}

// A remote model with vision describes the picture; the offline model says what it can read
// from the header and that it cannot see the picture.
json understand_image(Services& s, const std::string& prompt, const std::string& url) {
  // The URL is decoded even when a remote model will answer, so a malformed attachment is refused
  // before any model call. The remote model still receives the original URL.
  auto decoded = decode_image_data_url(url);
  if (!decoded) {
    return error_reply(
        "La imagen adjunta no es una imagen válida (se esperaba data:image/…;base64).");
  }
  auto info = sniff_image(decoded->bytes);
  std::string chosen;
  // pick with an empty name fills chosen with the selected model's id. Comparing that id with the
  // offline id picks the branch.
  auto& provider = model::registry_of(s).pick("", chosen);
  if (chosen == model::k_offline_model_id) {
    if (!info) {
      return error_reply(
          "No reconozco el formato de la imagen adjunta (PNG, JPEG, GIF, WebP o "
          "BMP).");
    }
    return {{"media", {{"texto", offline_image_answer(*info)}, {"tipo", "texto"}}}};
  }
  model::ChatRequest request;
  request.model = chosen;
  // An empty prompt is replaced by a default request for a description. The URL rides on the
  // single user turn.
  request.turns.push_back(
      {"user", prompt.empty() ? std::string("Describe esta imagen.") : prompt, {url}, {}});
  std::string text;
  // Only Text pieces are kept and any other kind is dropped. The callback returns true for every
  // piece.
  auto ended = provider.stream(request, [&text](model::PieceKind kind, std::string_view piece) {
    if (kind == model::PieceKind::Text) {
      text += piece;
    }
    return true;
  });
  if (!ended) {
    return error_reply("No pude describir la imagen: " + ended.error());
  }
  // A stream that succeeds but yields no text is still an error.
  if (text.empty()) {
    return error_reply("El modelo no devolvió ninguna descripción de la imagen.");
  }
  return {{"media", {{"texto", text}, {"tipo", "texto"}}}};
}

void generate_media(http::Context& ctx, Services& s, Voices& voices) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  http::FieldReader f(*body);
  std::string prompt = f.optional_text("prompt", {}, k_max_prompt);
  std::string modalidad = f.optional_text("modalidad", {}, 20);
  std::string imagen = f.optional_text("imagen", {}, k_body_limit);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  // An attached picture takes precedence: modalidad is ignored and the prompt may be empty.
  if (!imagen.empty()) {
    return reply(ctx.res, understand_image(s, prompt, imagen));
  }
  if (modalidad.empty()) {
    return http::send_error(ctx.res, 400,
                            "Say what to make (modalidad) or attach a picture (imagen).");
  }
  if (modalidad != "imagen" && modalidad != "audio" && modalidad != "video" &&
      modalidad != "musica") {
    return http::send_error(ctx.res, 400,
                            "The kind (modalidad) must be \"imagen\", \"audio\", \"video\" or "
                            "\"musica\".");
  }
  // Generation needs a prompt with at least one non-whitespace character.
  if (prompt.find_first_not_of(" \t\r\n") == std::string::npos) {
    return http::send_error(ctx.res, 400, "Say what to make (prompt).");
  }
  if (modalidad == "imagen") {
    return reply(ctx.res, make_image(s, prompt));
  }
  if (modalidad == "audio") {
    return reply(ctx.res, make_speech(prompt, ctx.req.get_header_value("Accept-Language"), voices));
  }
  // No built-in generator and no common service protocol exist for these: say so rather than
  // send something that only pretends to be a video or a song.
  reply(ctx.res,
        error_reply(std::string("Para crear ") + (modalidad == "video" ? "vídeo" : "música") +
                    " hace falta un servicio de medios, y ruvo no tiene ninguno "
                    "configurado. Puedo generar imágenes y audio (voz)."));
}

// Accepts type/subtype built from lower-case letters, digits, '-', '+' and '.'. "image/svg+xml"
// passes; "Image/png", "image/" and "a/b/c" fail, the last one by the final check.
bool valid_mime(const std::string& mime) {
  auto slash = mime.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size()) {
    return false;
  }
  for (char c : mime) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
              c == '+' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return mime.find('/', slash + 1) == std::string::npos;
}

void save_media(http::Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  // The conversation is checked first, as on every conversation route.
  auto session = sessions::find_session(s, ctx.param("id"), ctx.user_id);
  // The session is looked up before the fields are validated, so an unknown conversation gets 404
  // even when the body is bad.
  if (!session) {
    return http::send_error(ctx.res, 404, "This conversation does not exist.");
  }
  http::FieldReader f(*body);
  std::string prompt = f.text("prompt", k_max_prompt);
  std::string tipo = f.optional_text("tipo", "imagen", 20);
  std::string mime = f.optional_text("mime", "image/png", 100);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (tipo != "imagen" && tipo != "audio" && tipo != "video" && tipo != "musica") {
    return http::send_error(ctx.res, 400,
                            "The kind (tipo) must be \"imagen\", \"audio\", \"video\" or "
                            "\"musica\".");
  }
  if (!valid_mime(mime)) {
    return http::send_error(ctx.res, 400, "The media type (mime) is not valid.");
  }
  sessions::MessageRow question;
  question.role = "user";
  question.content = prompt;
  sessions::MessageRow answer;
  answer.role = "assistant";
  answer.provider = "ruvo Red";
  // Only a sentence naming the kind and mime is stored, not the media bytes.
  answer.content = stored_media_sentence(tipo, mime);
  answer.media = true;
  std::string answer_id;
  // The three writes share one transaction, and any Error returned makes the handler answer 500.
  // answer_id is set only once the answer has been appended.
  auto saved = s.store.transaction([&](store::Db& db) -> Status {
    if (auto q = sessions::append_message(db, session->id, question); !q) {
      return Error{q.error()};
    }
    auto a = sessions::append_message(db, session->id, answer);
    if (!a) {
      return Error{a.error()};
    }
    answer_id = a.value();
    // The media flag is also written to the stored row with an explicit UPDATE, in addition to
    // answer.media.
    if (auto m = db.exec("UPDATE chat_messages SET media = 1 WHERE id = ?", {answer_id}); !m) {
      return Error{m.error()};
    }
    sessions::title_from_first_message(db, session->id, prompt);
    return Ok{};
  });
  if (!saved) {
    log_line("media answer not stored: " + saved.error());
    return http::send_error(ctx.res, 500, "The media answer could not be saved.");
  }
  http::send_json(ctx.res, {{"assistant_id", answer_id}});
}

void register_routes(http::Router& r, Services& s) {
  // The route lambda holds the Voices through a shared_ptr, so the cached list lives as long as
  // the route. s is captured by reference and must outlive the router.
  auto voices = std::make_shared<Voices>();
  r.post("/red/media", [&s, voices](http::Context& ctx) { generate_media(ctx, s, *voices); },
         {.max_body = k_body_limit});
  r.post("/sessions/{id}/media", [&s](http::Context& ctx) { save_media(ctx, s); });
}

}  // namespace

std::string stored_media_sentence(std::string_view tipo, std::string_view mime) {
  // Any tipo other than audio, video or musica is worded as a picture.
  std::string kind = tipo == "audio"    ? "Audio generado"
                     : tipo == "video"  ? "Vídeo generado"
                     : tipo == "musica" ? "Música generada"
                                        : "Imagen generada";
  return kind + " (" + std::string(mime) +
         "). El archivo solo se guarda en el navegador que lo creó; ábrelo allí para verlo.";
}

Family family() { return Family{"media", {}, register_routes}; }

}  // namespace ruvo::server::media
