#include "sessions/chat_store.h"

#include <sodium.h>

#include <chrono>
#include <ctime>

#include "store/store.h"

namespace ruvo::server::sessions {

using nlohmann::json;

std::string new_id(char prefix) {
  unsigned char bytes[12];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(1, prefix) + hex;
}

std::string iso_of(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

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

constexpr const char* k_session_cols =
    "id, title, COALESCE(project_id, ''), COALESCE(persona_id, ''), pinned, archived, summary, "
    "created_at, updated_at";

SessionRow session_of(const store::Row& r) {
  return {r.text(0), r.text(1),         r.text(2),         r.text(3),   r.integer(4) != 0,
          r.integer(5) != 0, r.text(6), r.integer(7), r.integer(8)};
}

}  // namespace

std::optional<SessionRow> find_session(Services& s, const std::string& id, std::int64_t user_id) {
  auto rows = s.store.query_one(std::string("SELECT ") + k_session_cols +
                                    " FROM chat_sessions WHERE id = ? AND user_id = ?",
                                {id, user_id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return session_of(rows.value()[0]);
}

std::optional<SessionRow> find_session_public(Services& s, const std::string& id) {
  auto rows = s.store.query_one(
      std::string("SELECT ") + k_session_cols + " FROM chat_sessions WHERE id = ?", {id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return session_of(rows.value()[0]);
}

std::vector<MessageRow> load_messages(Services& s, const std::string& session_id) {
  std::vector<MessageRow> out;
  auto rows = s.store.query(
      "SELECT id, seq, role, content, thinking, COALESCE(provider, ''), images, files, "
      "COALESCE(rating, ''), media, compacted, created_at FROM chat_messages "
      "WHERE session_id = ? AND draft = 0 ORDER BY seq",
      {session_id});
  if (!rows) {
    return out;
  }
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

json session_json(const SessionRow& r) {
  json j = {{"id", r.id},
            {"title", r.title},
            {"pinned", r.pinned},
            {"archived", r.archived},
            {"project_id", r.project_id.empty() ? json() : json(r.project_id)},
            {"persona_id", r.persona_id.empty() ? json() : json(r.persona_id)},
            {"created_at", iso_of(r.created_at)},
            {"updated_at", iso_of(r.updated_at)}};
  return j;
}

json message_json(const MessageRow& m) {
  json j = {{"id", m.id}, {"role", m.role}, {"content", m.content}, {"created_at", m.created_at}};
  if (m.role == "user") {
    auto images = json::parse(m.images, nullptr, false);
    if (images.is_array() && !images.empty()) {
      j["images"] = images;
    }
  } else {
    j["provider"] = m.provider.empty() ? "ruvo" : m.provider;
    if (!m.thinking.empty()) {
      j["thinking"] = m.thinking;
    }
    j["rating"] = m.rating.empty() ? json() : json(m.rating);
    if (m.media) {
      j["media"] = true;
    }
  }
  return j;
}

Result<std::string> append_message(store::Db& db, const std::string& session_id,
                                   const MessageRow& m) {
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
  if (auto t = db.exec("UPDATE chat_sessions SET updated_at = ? WHERE id = ?",
                       {store::now_seconds(), session_id});
      !t) {
    return Error{t.error()};
  }
  return id;
}

Result<std::string> append_message(Services& s, const std::string& session_id,
                                   const MessageRow& m) {
  Result<std::string> out = Error{"not stored"};
  s.store.transaction([&](store::Db& db) -> Status {
    out = append_message(db, session_id, m);
    return out ? Status(Ok{}) : Status(Error{out.error()});
  });
  return out;
}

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
  db.exec("UPDATE chat_sessions SET title = ? WHERE id = ? AND title = ''", {title, session_id});
}


}  // namespace ruvo::server::sessions
