/*
 * Reads and writes chat sessions and messages in the store: session lookups and listings, messages
 * in seq order, full-text search, appending messages, updating an answer as it streams, and
 * titling a session from its first message. read_messages and search_messages both filter out
 * drafts, so a row written with draft set stays hidden until update_answer clears it. Writers come
 * in two forms: a store::Db overload for use inside a caller's transaction, and a Services
 * overload that runs it in a transaction of its own. Id and timestamp helpers sit alongside.
 */
#include "sessions/chat_store.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/log.h"
#include "core/text.h"
#include "store/store.h"

namespace ruvo::server::sessions {

// The prefix character followed by random_hex(12); messages use 'm'.
std::string new_id(char prefix) { return std::string(1, prefix) + random_hex(12); }

// UTC at whole-second precision, formatted as an ISO 8601 text ending in "Z".
std::string iso_of(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Like iso_of but with milliseconds: for a time_since_epoch of 1234 ms the seconds part is 1 and
// the suffix is ".234Z".
std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

namespace {

// NULL project and persona ids come back as '', which the find_visible lookups answer without a
// query. The column order is what session_of reads by position.
constexpr const char* k_session_cols =
    "id, title, COALESCE(project_id, ''), COALESCE(persona_id, ''), pinned, archived, summary, "
    "created_at, updated_at";

// Positions 4 and 5 (pinned, archived) become bools by comparing with zero.
SessionRow session_of(const store::Row& r) {
  return {r.text(0), r.text(1),         r.text(2),         r.text(3),   r.integer(4) != 0,
          r.integer(5) != 0, r.text(6), r.integer(7), r.integer(8)};
}

}  // namespace

// Matches on both id and owner, so another user's session reads as absent.
std::optional<SessionRow> find_session(Services& s, const std::string& id, std::int64_t user_id) {
  auto rows = s.store.query_one(std::string("SELECT ") + k_session_cols +
                                    " FROM chat_sessions WHERE id = ? AND user_id = ?",
                                {id, user_id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return session_of(rows.value()[0]);
}

// The same lookup without the owner condition.
std::optional<SessionRow> find_session_public(Services& s, const std::string& id) {
  auto rows = s.store.query_one(
      std::string("SELECT ") + k_session_cols + " FROM chat_sessions WHERE id = ?", {id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return session_of(rows.value()[0]);
}

// Drafts are left out and rows come in seq order; COALESCE turns a NULL provider or rating into
// ''.
Result<std::vector<MessageRow>> read_messages(Services& s, const std::string& session_id) {
  auto rows = s.store.query(
      "SELECT id, seq, role, content, thinking, COALESCE(provider, ''), images, files, "
      "COALESCE(rating, ''), media, compacted, created_at FROM chat_messages "
      "WHERE session_id = ? AND draft = 0 ORDER BY seq",
      {session_id});
  if (!rows) {
    return Error{rows.error()};
  }
  std::vector<MessageRow> out;
  out.reserve(rows.value().size());
  for (const auto& r : rows.value()) {
    MessageRow m;
    m.id = r.text(0);
    m.seq = r.integer(1);
    m.role = r.text(2);
    m.content = r.text(3);
    m.thinking = r.text(4);
    m.provider = r.text(5);
    m.images = r.text(6);
    m.files = r.text(7);
    m.rating = r.text(8);
    m.media = r.integer(9) != 0;
    m.compacted = r.integer(10) != 0;
    m.created_at = r.text(11);
    out.push_back(std::move(m));
  }
  return out;
}

// A read failure is logged and gives an empty list, which looks the same as a conversation with no
// messages.
std::vector<MessageRow> load_messages(Services& s, const std::string& session_id) {
  auto messages = read_messages(s, session_id);
  if (!messages) {
    log_line("messages not read: " + messages.error());
    return {};
  }
  return std::move(messages.value());
}

// The project filter and its parameter are added only for a non-empty project_id, keeping
// placeholders and params aligned. Most recently updated sessions come first.
Result<std::vector<SessionRow>> list_sessions(Services& s, std::int64_t user_id, bool archived,
                                              const std::string& project_id) {
  std::string sql = std::string("SELECT ") + k_session_cols +
                    " FROM chat_sessions WHERE user_id = ? AND archived = ?" +
                    (project_id.empty() ? "" : " AND project_id = ?") +
                    " ORDER BY updated_at DESC, created_at DESC, rowid DESC";
  store::Params params{user_id, static_cast<std::int64_t>(archived)};
  if (!project_id.empty()) {
    params.push_back(project_id);
  }
  auto rows = s.store.query(sql, params);
  if (!rows) {
    return Error{rows.error()};
  }
  std::vector<SessionRow> out;
  out.reserve(rows.value().size());
  for (const auto& r : rows.value()) {
    out.push_back(session_of(r));
  }
  return out;
}

// Every session of the user, oldest first, each with its visible messages; one message query runs
// per session.
std::vector<Conversation> load_conversations(Services& s, std::int64_t user_id) {
  std::vector<Conversation> out;
  auto rows = s.store.query(std::string("SELECT ") + k_session_cols +
                                " FROM chat_sessions WHERE user_id = ? ORDER BY created_at, id",
                            {user_id});
  if (!rows) {
    log_line("conversations not read: " + rows.error());
    return out;
  }
  for (const auto& r : rows.value()) {
    SessionRow session = session_of(r);
    auto messages = load_messages(s, session.id);
    out.push_back({std::move(session), std::move(messages)});
  }
  return out;
}

// Up to 200 ranked matches are read and only the first per session is kept. For matching rows from
// sessions A, A, B and max_hits 2, the hits are A with its best snippet, then B.
Result<std::vector<SearchHit>> search_messages(Services& s, std::int64_t user_id,
                                               const std::string& match, size_t max_hits) {
  auto rows = s.store.query(
      "SELECT m.session_id, s.title, snippet(chat_messages_fts, 0, '', '', '…', 12) "
      "FROM chat_messages_fts JOIN chat_messages m ON m.num = chat_messages_fts.rowid "
      "JOIN chat_sessions s ON s.id = m.session_id "
      "WHERE chat_messages_fts MATCH ? AND s.user_id = ? AND m.draft = 0 "
      "ORDER BY rank LIMIT 200",
      {match, user_id});
  if (!rows) {
    return Error{rows.error()};
  }
  std::vector<SearchHit> hits;
  for (const auto& row : rows.value()) {
    std::string sid = row.text(0);
    if (std::any_of(hits.begin(), hits.end(),
                    [&](const SearchHit& h) { return h.session_id == sid; })) {
      continue;
    }
    hits.push_back({std::move(sid), row.text(1), row.text(2)});
    if (hits.size() == max_hits) {
      break;
    }
  }
  return hits;
}

Result<std::string> append_message(store::Db& db, const std::string& session_id,
                                   const MessageRow& m) {
  // seq is computed inside the insert as one more than the session's highest, so the first message
  // gets 1 and drafts count too. An empty provider is stored as NULL and empty images or files as
  // "[]".
  std::string id = new_id('m');
  auto r = db.exec(
      "INSERT INTO chat_messages (id, session_id, seq, role, content, thinking, provider, "
      "images, files, draft, created_at) VALUES (?, ?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM "
      "chat_messages WHERE session_id = ?), ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, session_id, session_id, m.role, m.content, m.thinking,
       m.provider.empty() ? store::Value(nullptr) : store::Value(m.provider),
       m.images.empty() ? std::string("[]") : m.images,
       m.files.empty() ? std::string("[]") : m.files, static_cast<std::int64_t>(m.draft),
       iso_now()});
  if (!r) {
    return Error{r.error()};
  }
  // Touching updated_at moves the session up in list_sessions.
  if (auto t = db.exec("UPDATE chat_sessions SET updated_at = ? WHERE id = ?",
                       {store::now_seconds(), session_id});
      !t) {
    return Error{t.error()};
  }
  return id;
}

Result<std::string> append_message(Services& s, const std::string& session_id,
                                   const MessageRow& m) {
  // Starts as an error so a transaction that never runs the callback still reports the message as
  // not stored.
  Result<std::string> out = Error{"not stored"};
  s.store.transaction([&](store::Db& db) -> Status {
    out = append_message(db, session_id, m);
    return out ? Status(Ok{}) : Status(Error{out.error()});
  });
  return out;
}

// Writes content, thinking, provider and draft only; images, files and seq stay as appended.
Status update_answer(store::Db& db, const std::string& message_id, const MessageRow& m) {
  auto r = db.exec(
      "UPDATE chat_messages SET content = ?, thinking = ?, provider = ?, draft = ? WHERE id = ?",
      {m.content, m.thinking, m.provider.empty() ? store::Value(nullptr) : store::Value(m.provider),
       static_cast<std::int64_t>(m.draft), message_id});
  if (!r) {
    return Error{r.error()};
  }
  return Ok{};
}

Status update_answer(Services& s, const std::string& message_id, const MessageRow& m) {
  return s.store.transaction(
      [&](store::Db& db) -> Status { return update_answer(db, message_id, m); });
}

void title_from_first_message(store::Db& db, const std::string& session_id,
                              const std::string& text) {
  std::string title;
  bool space = false;
  // Runs of spaces, tabs and line breaks become one space, leading ones are dropped and trailing
  // ones never added; copying stops once the title passes 64 bytes.
  for (char c : text) {
    bool ws = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (ws) {
      space = !title.empty();
      continue;
    }
    if (space) {
      title += ' ';
      space = false;
    }
    title += c;
    if (title.size() > 64) {
      break;
    }
  }
  // Cut to 60 bytes without ending in the middle of a UTF-8 sequence.
  if (title.size() > 60) {
    size_t end = 60;
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) {
      --end;
    }
    title.resize(end);
  }
  if (title.empty()) {
    return;
  }
  // The empty-title condition keeps a title that is already set.
  db.exec("UPDATE chat_sessions SET title = ? WHERE id = ? AND title = ''", {title, session_id});
}


}  // namespace ruvo::server::sessions
