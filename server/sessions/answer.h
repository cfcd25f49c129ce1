#pragma once
// Streamed answers: /stream, /edit and /regenerate all answer through stream_answer.
#include <memory>
#include <string>
#include <vector>

#include "core/services.h"
#include "http/router.h"
#include "memory/collector.h"
#include "model/provider.h"
#include "sessions/chat_store.h"

namespace ruvo::server::sessions {

/// What the page shows when a model fails; stored too, so a reopened conversation reads the
/// same and message positions stay aligned with the page's.
inline constexpr const char* k_failure_text =
    "No he podido responder ahora mismo. Si usas ruvo Red, comprueba que haya un nodo "
    "sirviendo el modelo e inténtalo de nuevo.";

/// The conversation as the model should see it: the user's system text, the instructions of
/// the conversation's persona or project and the user's memory (all read now, so edits apply
/// to the next answer), the summary of compacted messages, then `messages` (each user turn with
/// its images and files; earlier answers without their sources line). The fragments of the
/// user's documents that match the latest message go in `fragments`.
model::ChatRequest build_request(Services& s, std::int64_t user_id,
                                 const std::string& session_id,
                                 const std::vector<MessageRow>& messages);

/// One answer to stream and where it goes.
struct AnswerJob {
  std::string session_id;
  std::string requested_model;
  model::ChatRequest request;
  /// For an edit or a regeneration: stored messages from this position on are the old tail,
  /// replaced in the transaction that commits the new answer. -1: nothing is replaced.
  std::int64_t replace_from_seq = -1;
  /// The edited user message, stored as a draft that commits with the answer.
  std::string draft_user_id;
  /// Reads the user's message for memory once the answer is stored (nullptr: not at all,
  /// as for a regeneration, whose message was read the first time).
  std::shared_ptr<memory::Collector> memory;
};

/// Answers with an event stream. The answer row is written when the stream starts, kept at
/// most about a second behind while it grows, and completed at the end: whole, cut short
/// (the client left; marked " ⏹" as the page shows it), or failed (an "error" event; a new
/// message then stores the failure text, an edit or regeneration leaves the old tail as it
/// was).
void stream_answer(http::Context& ctx, Services& s, AnswerJob job);

}  // namespace ruvo::server::sessions
