#include "sessions/answer.h"

#include <nlohmann/json.hpp>

#include "model/registry.h"
#include "personalize/personalize.h"
#include "sessions/chat_store.h"

namespace ruvo::server::sessions {

using nlohmann::json;

std::string event_frame(const char* type, std::string_view text) {
  json ev = {{"type", type}, {"text", text}};
  return "data: " + ev.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

model::ChatRequest build_request(Services& s, std::int64_t user_id,
                                 const std::string& session_id,
                                 std::vector<model::Attachment> files) {
  model::ChatRequest req;
  std::string system = personalize::system_prompt(personalize::load(s, user_id));
  auto session = find_session(s, session_id, user_id);
  if (session && !session->summary.empty()) {
    if (!system.empty()) {
      system += "\n\n";
    }
    system += "Resumen de la parte anterior de esta conversación:\n" + session->summary;
  }
  if (!system.empty()) {
    req.turns.push_back({"system", system, {}, {}});
  }
  for (const auto& m : load_messages(s, session_id)) {
    if (m.compacted || m.content.empty() || m.provider == "error") {
      continue;
    }
    model::Turn t{m.role, m.content, {}, {}};
    if (m.role == "user") {
      auto images = json::parse(m.images, nullptr, false);
      if (images.is_array()) {
        for (const auto& i : images) {
          if (i.is_string()) {
            t.images.push_back(i.get<std::string>());
          }
        }
      }
    }
    req.turns.push_back(std::move(t));
  }
  for (auto it = req.turns.rbegin(); it != req.turns.rend(); ++it) {
    if (it->role == "user") {
      it->files = std::move(files);
      break;
    }
  }
  return req;
}

namespace {

struct AnswerJob {
  Services* services;
  std::string session_id;
  std::string requested_model;
  model::ChatRequest request;
};

}  // namespace

void stream_answer(http::Context& ctx, Services& s, std::string session_id,
                   const std::string& requested_model, model::ChatRequest request) {
  auto job = std::make_shared<AnswerJob>(
      AnswerJob{&s, std::move(session_id), requested_model, std::move(request)});
  // Proxies must pass each event on at once, and nothing may cache an answer.
  ctx.res.set_header("X-Accel-Buffering", "no");
  ctx.res.set_header("Cache-Control", "no-cache");
  ctx.res.set_chunked_content_provider(
      "text/event-stream; charset=utf-8", [job](size_t, httplib::DataSink& sink) {
        auto& registry = model::shared_registry();
        std::string chosen;
        model::Provider& provider = registry.pick(job->requested_model, chosen);
        job->request.model = chosen;
        std::string text;
        std::string thinking;
        auto result = provider.stream(
            job->request, [&](model::PieceKind kind, std::string_view piece) {
              bool is_text = kind == model::PieceKind::Text;
              (is_text ? text : thinking) += piece;
              std::string frame = event_frame(is_text ? "text" : "thinking", piece);
              return sink.write(frame.data(), frame.size());
            });
        MessageRow answer;
        answer.role = "assistant";
        answer.thinking = thinking;
        if (!result) {
          std::string frame = event_frame("error", result.error());
          sink.write(frame.data(), frame.size());
          answer.content = k_failure_text;
          answer.provider = "error";
        } else {
          answer.provider = registry.label_of(chosen);
          answer.content =
              result.value() == model::StreamEnd::Cancelled ? text + " ⏹" : std::move(text);
        }
        append_message(*job->services, job->session_id, answer);
        sink.done();
        return true;
      });
}

}  // namespace ruvo::server::sessions
