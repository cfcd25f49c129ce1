// Routes on one of the caller's conversations: read, change, delete, a new message, an edit,
// a regeneration, compaction and ratings.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/accounts.h"
#include "core/log.h"
#include "http/response.h"
#include "memory/collector.h"
#include "model/openai.h"
#include "sessions/answer.h"
#include "sessions/chat_store.h"
#include "sessions/routes.h"
#include "sessions/summary.h"
#include "sessions/wire.h"
#include "store/store.h"

namespace ruvo::server::sessions {

namespace {

// What a route on one conversation works with: the caller and their conversation named in
// the path.
struct SessionCall {
  auth::User user;
  SessionRow session;
  std::shared_ptr<memory::Collector> memory;  // reads new user messages after their answer
};

// Checks in the order every conversation route answers them: token (401), a body that is a
// JSON object (400), the caller's own conversation (404); the body's fields come after, so a
// stranger's conversation is a 404 whatever they send. Sends the failure itself and returns
// nothing then.
std::optional<SessionCall> session_call(http::Context& ctx, Services& s,
                                        std::optional<nlohmann::json>* body) {
  auto user = auth::current_user(ctx, s);
  if (!user) {
    return std::nullopt;
  }
  if (body != nullptr) {
    *body = http::json_body(ctx);
    if (!*body) {
      return std::nullopt;
    }
  }
  auto session = find_session(s, ctx.param("id"), user->id);
  if (!session) {
    not_found(ctx);
    return std::nullopt;
  }
  return SessionCall{std::move(*user), std::move(*session)};
}

using PlainHandler = void (*)(http::Context&, Services&, SessionCall&);

// A route without a body on one of the caller's conversations.
http::Handler on_session(Services& s, const std::shared_ptr<memory::Collector>& memory,
                         PlainHandler handler) {
  return [&s, memory, handler](http::Context& ctx) {
    if (auto call = session_call(ctx, s, nullptr)) {
      call->memory = memory;
      handler(ctx, s, *call);
    }
  };
}

// A route whose body `read` turns into a Body; `handler` runs once everything passed.
template <typename Body>
http::Handler on_session(Services& s, const std::shared_ptr<memory::Collector>& memory,
                         Body (*read)(http::FieldReader&),
                         void (*handler)(http::Context&, Services&, SessionCall&, Body&)) {
  return [&s, memory, read, handler](http::Context& ctx) {
    std::optional<nlohmann::json> json;
    auto call = session_call(ctx, s, &json);
    if (!call) {
      return;
    }
    call->memory = memory;
    http::FieldReader f(*json);
    Body body = read(f);
    if (f.fail_if_invalid(ctx.res)) {
      return;
    }
    handler(ctx, s, *call, body);
  };
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string session_model(Services& s, const std::string& session_id) {
  auto rows = s.store.query_one("SELECT model FROM chat_sessions WHERE id = ?", {session_id});
  return rows && !rows.value().empty() ? rows.value()[0].text(0) : std::string();
}

// The conversation's messages, or nothing after answering 500: a database failure must not
// look like an empty conversation.
std::optional<std::vector<MessageRow>> messages_or_fail(http::Context& ctx, Services& s,
                                                        const SessionRow& session) {
  auto messages = read_messages(s, session.id);
  if (!messages) {
    log_line("conversation not read: " + messages.error());
    http::send_error(ctx.res, 500, "The conversation could not be read. Please try again.");
    return std::nullopt;
  }
  return std::move(messages.value());
}

void read_session(http::Context& ctx, Services& s, SessionCall& call) {
  auto messages = messages_or_fail(ctx, s, call.session);
  if (!messages) {
    return;
  }
  http::send_json(ctx.res, conversation_json(call.session, *messages));
}

void change_session(http::Context& ctx, Services& s, SessionCall& call, SessionChange& change) {
  const std::string& id = call.session.id;
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    if (change.title) {
      if (auto e = db.exec("UPDATE chat_sessions SET title = ? WHERE id = ?", {*change.title, id});
          !e) {
        return Error{e.error()};
      }
    }
    // Column names are fixed here, never taken from the request.
    for (auto [column, value] :
         {std::pair{"pinned", change.pinned}, std::pair{"archived", change.archived}}) {
      if (value) {
        std::string sql = std::string("UPDATE chat_sessions SET ") + column + " = ? WHERE id = ?";
        if (auto e = db.exec(sql, {static_cast<std::int64_t>(*value), id}); !e) {
          return Error{e.error()};
        }
      }
    }
    return Ok{};
  });
  if (!st) {
    return http::send_error(ctx.res, 500, "The conversation could not be changed.");
  }
  // Deleted meanwhile by another request: say so rather than read an empty result.
  auto changed = find_session(s, id, call.user.id);
  if (!changed) {
    return not_found(ctx);
  }
  http::send_json(ctx.res, session_json(*changed));
}

void stream_message(http::Context& ctx, Services& s, SessionCall& call, NewMessage& message) {
  const auto& session = call.session;
  if (blank(message.content) && message.images.empty() && message.files.empty()) {
    return http::send_error(ctx.res, 400, "The message is empty.");
  }
  MessageRow m;
  m.role = "user";
  m.content = message.content;
  m.images = images_column(message.images);
  // Kept with the message, so later turns, edits and regenerations send them again.
  m.files = files_column(message.files);
  // One transaction, so the answer starts after a single sync to disk.
  auto saved = s.store.transaction([&](store::Db& db) -> Status {
    if (auto added = append_message(db, session.id, m); !added) {
      return Error{added.error()};
    }
    title_from_first_message(db, session.id, message.content);
    if (!message.model.empty()) {
      // Edits and regenerations answer with the model the conversation last used.
      if (auto e = db.exec("UPDATE chat_sessions SET model = ? WHERE id = ?",
                           {message.model, session.id});
          !e) {
        return Error{e.error()};
      }
    }
    return Ok{};
  });
  if (!saved) {
    return http::send_error(ctx.res, 500, "The message could not be saved.");
  }
  stream_answer(
      ctx, s,
      AnswerJob{session.id, message.model,
                build_request(s, call.user.id, session.id, load_messages(s, session.id)), -1,
                {}, call.memory});
}

void edit_message(http::Context& ctx, Services& s, SessionCall& call, MessageEdit& edit) {
  const auto& session = call.session;
  auto read = messages_or_fail(ctx, s, session);
  if (!read) {
    return;
  }
  auto& messages = *read;
  if (edit.index < 0 || edit.index >= static_cast<std::int64_t>(messages.size()) ||
      messages[edit.index].role != "user") {
    return http::send_error(ctx.res, 400, "There is no message of yours at that position.");
  }
  if (blank(edit.content)) {
    return http::send_error(ctx.res, 400, "The message is empty.");
  }
  const MessageRow& old = messages[edit.index];
  // The edited message and its answer stay drafts until the answer commits; the old tail
  // from this message on goes in that same transaction.
  MessageRow m;
  m.role = "user";
  m.content = edit.content;
  m.images = old.images;
  m.files = old.files;
  m.draft = true;
  auto draft = append_message(s, session.id, m);
  if (!draft) {
    return http::send_error(ctx.res, 500, "The message could not be saved.");
  }
  std::vector<MessageRow> before(messages.begin(), messages.begin() + edit.index);
  before.push_back(m);
  stream_answer(
      ctx, s,
      AnswerJob{session.id, session_model(s, session.id),
                build_request(s, call.user.id, session.id, before), old.seq, draft.value(),
                call.memory});
}

void regenerate_answer(http::Context& ctx, Services& s, SessionCall& call) {
  const auto& session = call.session;
  auto read = messages_or_fail(ctx, s, session);
  if (!read) {
    return;
  }
  auto& messages = *read;
  // The old answer stays until the new one commits.
  std::int64_t replace_from = -1;
  if (!messages.empty() && messages.back().role == "assistant") {
    replace_from = messages.back().seq;
    messages.pop_back();
  }
  if (messages.empty() || messages.back().role != "user") {
    return http::send_error(ctx.res, 400, "There is no message to answer again.");
  }
  if (replace_from < 0) {
    replace_from = messages.back().seq + 1;
  }
  stream_answer(ctx, s,
                AnswerJob{session.id,
                          session_model(s, session.id),
                          build_request(s, call.user.id, session.id, messages),
                          replace_from,
                          {}});
}

void compact_session(http::Context& ctx, Services& s, SessionCall& call) {
  const auto& session = call.session;
  // The latest exchanges stay verbatim; everything before them is folded into the summary.
  constexpr size_t k_keep = 4;
  auto read = messages_or_fail(ctx, s, session);
  if (!read) {
    return;
  }
  std::vector<MessageRow> live;
  for (auto& m : *read) {
    if (!m.compacted) {
      live.push_back(std::move(m));
    }
  }
  if (live.size() <= k_keep) {
    return http::send_json(ctx.res, compacted_json(0));
  }
  std::vector<MessageRow> older(live.begin(), live.end() - k_keep);
  std::string summary = summarise(s, session.summary, older);
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    if (auto e =
            db.exec("UPDATE chat_sessions SET summary = ? WHERE id = ?", {summary, session.id});
        !e) {
      return Error{e.error()};
    }
    for (const auto& m : older) {
      if (auto e = db.exec("UPDATE chat_messages SET compacted = 1 WHERE id = ?", {m.id}); !e) {
        return Error{e.error()};
      }
    }
    return Ok{};
  });
  if (!st) {
    return http::send_error(ctx.res, 500, "The conversation could not be compacted.");
  }
  http::send_json(ctx.res, compacted_json(older.size()));
}

void rate_message(http::Context& ctx, Services& s, SessionCall& call,
                  std::optional<std::string>& rating) {
  auto n = s.store.exec(
      "UPDATE chat_messages SET rating = ? WHERE id = ? AND session_id = ? AND role = "
      "'assistant'",
      {rating ? store::Value(*rating) : store::Value(nullptr), ctx.param("mid"), call.session.id});
  if (!n || n.value() == 0) {
    return http::send_error(ctx.res, 404, "This answer does not exist.");
  }
  http::send_json(ctx.res, ok_json());
}

}  // namespace

void register_conversation_routes(http::Router& r, Services& s) {
  // Automatic memory runs beside the answers; a real model is asked only when one is set.
  auto collector = std::make_shared<memory::Collector>(
      s.store, s.config.llm_url.empty()
                   ? nullptr
                   : std::make_unique<model::OpenAiProvider>(s.config.llm_url, s.config.llm_key));
  r.get("/sessions/{id}", on_session(s, collector, read_session));

  r.patch("/sessions/{id}", on_session(s, collector, read_session_change, change_session));

  r.del("/sessions/{id}", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    auto n = s.store.exec("DELETE FROM chat_sessions WHERE id = ? AND user_id = ?",
                          {ctx.param("id"), user->id});
    if (!n) {
      return http::send_error(ctx.res, 500, "The conversation could not be deleted.");
    }
    if (n.value() == 0) {
      return not_found(ctx);
    }
    http::send_json(ctx.res, ok_json());
  });

  r.post("/sessions/{id}/stream", on_session(s, collector, read_new_message, stream_message),
         {.max_body = k_attachments_limit});

  r.post("/sessions/{id}/edit", on_session(s, collector, read_message_edit, edit_message));

  r.post("/sessions/{id}/regenerate", on_session(s, collector, regenerate_answer));

  r.post("/sessions/{id}/compact", on_session(s, collector, compact_session));

  r.post("/sessions/{id}/messages/{mid}/rate", on_session(s, collector, read_rating, rate_message));
}

}  // namespace ruvo::server::sessions
