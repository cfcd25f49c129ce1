/*
 * Builds the model request for a conversation and streams the model's answer while keeping it
 * stored. build_request puts together one system turn from the user's personalization, the
 * session's persona and project instructions, chosen memory items and the session summary, then
 * adds retrieved document fragments and each stored message as a turn. stream_answer picks a
 * provider, creates the answer row through Answer::start before any piece arrives, appends pieces
 * to that row and saves it at most about once a second, then ends with commit after a stream
 * result or with fail on error. The Answer lives in a shared_ptr captured by the stream callback,
 * so its state lasts as long as the stream.
 */
#include "sessions/answer.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "http/stream.h"
#include "knowledge/documents.h"
#include "knowledge/sources.h"
#include "memory/memory.h"
#include "memory/select.h"
#include "model/base64.h"
#include "model/registry.h"
#include "personalize/personalize.h"
#include "personas/personas.h"
#include "projects/projects.h"

namespace ruvo::server::sessions {

using nlohmann::json;

namespace {

// How far the stored answer may lag behind what the client has seen.
constexpr auto k_save_every = std::chrono::seconds(1);

// Turns a message's stored files JSON into attachments. Entries that are not objects, lack a
// string "data" or fail base64 decoding are skipped, and a missing or non-string name gets a fixed
// default.
std::vector<model::Attachment> files_of(const MessageRow& m) {
  std::vector<model::Attachment> out;
  // With exceptions turned off, malformed JSON parses to a discarded value that is not an array,
  // so the function returns no attachments instead of throwing.
  auto files = json::parse(m.files.empty() ? std::string("[]") : m.files, nullptr, false);
  if (!files.is_array()) {
    return out;
  }
  for (const auto& f : files) {
    if (!f.is_object() || !f.contains("data") || !f["data"].is_string()) {
      continue;
    }
    auto raw = model::base64_decode(f["data"].get<std::string>());
    if (!raw) {
      continue;
    }
    std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>()
                                                                    : std::string("archivo");
    out.push_back({std::move(name), std::move(*raw)});
  }
  return out;
}

}  // namespace

model::ChatRequest build_request(Services& s, std::int64_t user_id,
                                 const std::string& session_id,
                                 const std::vector<MessageRow>& messages) {
  model::ChatRequest req;
  std::string system = personalize::system_prompt(personalize::load(s, user_id));
  // Parts are joined with a blank line between them; the first part gets no separator.
  auto add = [&system](const std::string& part) {
    if (!system.empty()) {
      system += "\n\n";
    }
    system += part;
  };
  auto session = find_session(s, session_id, user_id);
  std::string latest;
  std::string previous;
  // Walks back over user messages that are not compacted: the first found fills latest, the second
  // fills previous, then the loop stops. For user texts A, B, C in that order, latest is C and
  // previous is B.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "user" && !it->compacted) {
      (latest.empty() ? latest : previous) = it->content;
      if (!previous.empty()) {
        break;
      }
    }
  }
  std::string project_id;
  // find_session matches on the caller as owner, so for an unknown or foreign session no persona,
  // project or summary is added.
  if (session) {
    // A deleted persona or project no longer shapes its chats.
    if (auto persona = personas::find_visible(s.store, user_id, session->persona_id)) {
      add("Actúa como el agente «" + persona->name + "». Sus instrucciones:\n" +
          persona->instructions);
      req.context.agent = persona->name;
    }
    // When the project is not visible, project_id stays empty and retrieval gets an empty project
    // id.
    if (auto project = projects::find_visible(s.store, user_id, session->project_id)) {
      project_id = project->id;
      // A project with empty instructions still scopes retrieval through project_id but adds no
      // text.
      if (!project->instructions.empty()) {
        add("Esta conversación pertenece al proyecto «" + project->name +
            "». Instrucciones del proyecto:\n" + project->instructions);
      }
    }
  }
  // Items are chosen against the latest user text; memory_items records the chosen count even when
  // it is zero, and the block is added only when something was chosen.
  if (auto items = memory::list_items(s.store, user_id); items && !items.value().empty()) {
    auto chosen = memory::select_for_answer(std::move(items.value()), latest);
    std::string block = "Lo que recuerdas del usuario (datos que él mismo te dio):";
    for (const auto& i : chosen) {
      block += "\n- " + i.content;
    }
    req.context.memory_items = chosen.size();
    if (!chosen.empty()) {
      add(block);
    }
  }
  // The summary stands in for compacted messages, which the loop below skips.
  if (session && !session->summary.empty()) {
    add("Resumen de la parte anterior de esta conversación:\n" + session->summary);
  }
  // Retrieval runs only when there is a user message and uses both the latest and previous texts.
  // A failure is logged and the answer goes on without fragments.
  if (!latest.empty()) {
    auto found = knowledge::retrieve(s.store, user_id, project_id,
                                     knowledge::retrieval_text(latest, previous));
    if (!found) {
      log_line("fragments not retrieved: " + found.error());
    } else {
      for (auto& f : found.value()) {
        req.fragments.push_back({std::move(f.document_name), std::move(f.label), std::move(f.text),
                                 std::move(f.document_id), f.id});
      }
    }
  }
  // The system turn goes first and only when some part was added.
  if (!system.empty()) {
    req.turns.push_back({"system", system, {}, {}});
  }
  for (const auto& m : messages) {
    // Skips compacted messages, messages with no text, files or images, and stored failures whose
    // provider is "error", so the failure text written by Answer::fail is not sent back to the
    // model.
    if (m.compacted || (m.content.empty() && m.files == "[]" && m.images == "[]") ||
        m.provider == "error") {
      continue;
    }
    // Earlier answers lose the sources line that stream_answer appends to a completed answer.
    model::Turn t{m.role,
                  m.role == "assistant" ? knowledge::without_sources_line(m.content) : m.content,
                  {},
                  {}};
    // Only user turns carry images and files; image entries that are not strings are dropped.
    if (m.role == "user") {
      auto images = json::parse(m.images.empty() ? std::string("[]") : m.images, nullptr, false);
      if (images.is_array()) {
        for (const auto& i : images) {
          if (i.is_string()) {
            t.images.push_back(i.get<std::string>());
          }
        }
      }
      t.files = files_of(m);
    }
    req.turns.push_back(std::move(t));
  }
  return req;
}

namespace {

// The answer as it grows, and its row.
struct Answer {
  Services* services;
  AnswerJob job;
  // Id of the stored answer row, set by start and used by every later save.
  std::string row_id;
  MessageRow row;
  // Time of the last save, which save_if_due measures against.
  std::chrono::steady_clock::time_point saved_at;
  // Owner of the session, filled in by stream_answer; used when storing sources and reading
  // memory.
  std::int64_t user_id = 0;
  std::vector<knowledge::SourcePage> sources;  // stored with the answer

  // The row exists from the first moment, so a crash keeps what was written so far.
  bool start(const std::string& label) {
    row.role = "assistant";
    row.provider = label;
    // An answer that replaces others (edit or regeneration) starts as a draft, which read_messages
    // and search_messages leave out, until commit clears the flag.
    row.draft = job.replace_from_seq >= 0;
    auto id = append_message(*services, job.session_id, row);
    if (!id) {
      log_line("answer row not stored: " + id.error());
      return false;
    }
    row_id = id.value();
    saved_at = std::chrono::steady_clock::now();
    return true;
  }

  void save_if_due() {
    auto now = std::chrono::steady_clock::now();
    // With pieces at 0.3 s, 0.7 s and 1.1 s after start, only the third saves. A failed save is
    // logged and saved_at still moves on, so the next try comes about a second later.
    if (now - saved_at >= k_save_every) {
      if (auto st = update_answer(*services, row_id, row); !st) {
        log_line("answer not updated: " + st.error());
      }
      saved_at = now;
    }
  }

  // The new answer becomes the conversation's: for an edit or regeneration the old tail goes
  // in the same transaction.
  Status commit() {
    // Cleared before the transaction so the final update_answer writes draft = 0.
    row.draft = false;
    return services->store.transaction([&](store::Db& db) -> Status {
      // Deletes the old tail from replace_from_seq on, but only rows that are not drafts, so the
      // new answer and the edited user message, both stored as drafts, stay.
      if (job.replace_from_seq >= 0) {
        auto gone = db.exec(
            "DELETE FROM chat_messages WHERE session_id = ? AND seq >= ? AND draft = 0",
            {job.session_id, job.replace_from_seq});
        if (!gone) {
          return Error{gone.error()};
        }
      }
      // The edited user message becomes visible in the same transaction as the deletion and the
      // answer.
      if (!job.draft_user_id.empty()) {
        auto shown =
            db.exec("UPDATE chat_messages SET draft = 0 WHERE id = ?", {job.draft_user_id});
        if (!shown) {
          return Error{shown.error()};
        }
      }
      // Sources are stored against this answer's row id; stream_answer plans them only for a
      // completed answer that had fragments.
      if (!sources.empty()) {
        if (auto st = knowledge::store_sources(db, sources, user_id, job.session_id, row_id,
                                               store::now_seconds());
            !st) {
          return st;
        }
      }
      // The final content and draft = 0 are written last, inside the same transaction.
      return update_answer(db, row_id, row);
    });
  }

  // A failed edit or regeneration leaves no trace; a failed new message keeps its place
  // with the failure text.
  Status fail() {
    // For a replacement, deletes only the draft rows among the new answer and the edited message,
    // leaving the old tail in view.
    if (job.replace_from_seq >= 0) {
      return services->store.transaction([&](store::Db& db) -> Status {
        auto gone = db.exec("DELETE FROM chat_messages WHERE draft = 1 AND id IN (?, ?)",
                            {row_id, job.draft_user_id});
        return gone ? Status(Ok{}) : Status(Error{gone.error()});
      });
    }
    // A new message keeps its answer row with the failure text and provider "error", which
    // build_request skips later.
    row.content = k_failure_text;
    row.provider = "error";
    return update_answer(*services, row_id, row);
  }
};

// Where the sources pages are reached from (links in answers).
std::string base_url(const Services& s) {
  // Without a configured public URL, links point at localhost on the configured port.
  return s.config.public_url.empty() ? "http://localhost:" + std::to_string(s.config.port)
                                     : s.config.public_url;
}

// The content of the last user turn, handed to the memory collector after a completed answer.
std::string latest_user_text(const model::ChatRequest& request) {
  for (auto it = request.turns.rbegin(); it != request.turns.rend(); ++it) {
    if (it->role == "user") {
      return it->content;
    }
  }
  return {};
}

// Removes the edited user message when no answer row will follow it, and only while it is still a
// draft.
void discard_draft_user(Services& s, const AnswerJob& job) {
  if (!job.draft_user_id.empty()) {
    s.store.exec("DELETE FROM chat_messages WHERE id = ? AND draft = 1", {job.draft_user_id});
  }
}

}  // namespace

void stream_answer(http::Context& ctx, Services& s, AnswerJob job) {
  // The shared_ptr copy held by the stream callback keeps the Answer alive; the remaining members
  // take their defaults.
  auto answer = std::make_shared<Answer>(Answer{&s, std::move(job), {}, {}, {}});
  // The owner is read from the session row; when the lookup fails or finds nothing, user_id stays
  // 0.
  if (auto owner = s.store.query_one("SELECT user_id FROM chat_sessions WHERE id = ?",
                                     {answer->job.session_id});
      owner && !owner.value().empty()) {
    answer->user_id = owner.value()[0].integer(0);
  }
  http::stream_events(ctx, [answer](http::EventStream& events) {
    Services& s = *answer->services;
    auto& registry = model::registry_of(s);
    std::string chosen;
    // choose fills chosen with the model name that is then set on the request.
    auto provider = registry.choose(answer->job.requested_model, chosen);
    // For a new message with no provider, an "error" row is stored and failed so the message still
    // has an answer in place; for a replacement only the edited draft is removed.
    if (!provider) {
      events.fail(provider.error());
      if (answer->job.replace_from_seq < 0) {
        // The message stays; its answer is the failure, as for any failed model.
        if (answer->start("error")) {
          answer->fail();
        }
      } else {
        discard_draft_user(s, answer->job);
      }
      return;
    }
    // Without a stored row there is nothing to update later, so the edited draft is removed and
    // the client told.
    if (!answer->start(registry.label_of(chosen))) {
      discard_draft_user(s, answer->job);
      events.fail("The answer could not be stored. Please try again.");
      return;
    }
    auto& request = answer->job.request;
    request.model = chosen;
    // Lets the provider ask whether the client is still connected.
    request.still_wanted = [&events] { return events.alive(); };
    MessageRow& row = answer->row;
    auto result = provider.value()->stream(
        request, [&](model::PieceKind kind, std::string_view piece) {
          // Each piece goes to content or thinking by kind, is sent as an event of the same name,
          // may trigger a save, and the result of send is handed back to the provider.
          bool is_text = kind == model::PieceKind::Text;
          (is_text ? row.content : row.thinking) += piece;
          bool open = events.send(is_text ? "text" : "thinking", piece);
          answer->save_if_due();
          return open;
        });
    if (!result) {
      events.fail(result.error());
      if (auto st = answer->fail(); !st) {
        log_line("failed answer not stored: " + st.error());
      }
      return;
    }
    // A stream that ended without Completed was cut short: the " ⏹" marker is appended and no
    // sources are planned. A completed answer with fragments gets the sources line both in the row
    // and as a final text event.
    bool completed = result.value() == model::StreamEnd::Completed;
    if (!completed) {
      row.content += " ⏹";
    } else if (!request.fragments.empty()) {
      // The documents the answer was given, each with the page of what it got from them.
      answer->sources = knowledge::plan_sources(request.fragments);
      std::string line = "\n\n" + knowledge::sources_line(answer->sources, base_url(s));
      row.content += line;
      events.send("text", line);
    }
    // On a failed commit the client gets an error event and the memory step is skipped.
    if (auto st = answer->commit(); !st) {
      log_line("answer not stored: " + st.error());
      events.fail("The answer could not be stored. Please try again.");
      return;
    }
    // Memory reads the user's message only after a completed answer was stored, and only when a
    // collector was given.
    if (completed && answer->job.memory) {
      answer->job.memory->after_answer(answer->user_id, latest_user_text(request), chosen);
    }
  });
}

}  // namespace ruvo::server::sessions
