#pragma once
// Streamed answers: the reply framing shared by /stream, /edit and /regenerate.
#include <string>

#include "core/services.h"
#include "http/router.h"
#include "model/provider.h"

namespace ruvo::server::sessions {

/// What the page shows when a model fails; stored too, so a reopened conversation reads the
/// same and message positions stay aligned with the page's.
inline constexpr const char* k_failure_text =
    "No he podido responder ahora mismo. Si usas ruvo Red, comprueba que haya un nodo "
    "sirviendo el modelo e inténtalo de nuevo.";

/// The conversation as the model should see it: the user's system text, the summary of
/// compacted messages, then the remaining messages, with `files` added to the last user turn.
model::ChatRequest build_request(Services& s, std::int64_t user_id,
                                 const std::string& session_id,
                                 std::vector<model::Attachment> files);

/// Answers with an event stream: every piece becomes one "data:" block, flushed at once.
/// The answer is stored when the stream ends: whole, cut short (the client left; marked with
/// " ⏹" as the page shows it), or failed (an "error" event, then the failure text stored).
void stream_answer(http::Context& ctx, Services& s, std::string session_id,
                   const std::string& requested_model, model::ChatRequest request);

/// One "data:" block for an event.
std::string event_frame(const char* type, std::string_view text);

}  // namespace ruvo::server::sessions
