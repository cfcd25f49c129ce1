/*
 * Defines the sessions family: migrations that create and then rebuild the conversation and
 * message tables with their full-text index, a hook that registers both route groups, and an
 * exporter for a user's conversations, which family() bundles under the name "sessions". It also
 * holds the two helpers the route files share: the single 404 for a conversation and a UTF-8-aware
 * truncation.
 */
#include "sessions/sessions.h"

#include "sessions/chat_store.h"
#include "sessions/routes.h"
#include "sessions/wire.h"
#include "store/store.h"

namespace ruvo::server::sessions {

namespace {

// Each entry pairs a name with its SQL, and the second rebuilds what the first creates, so their
// order matters. In the first, the FTS5 table stores only content and three triggers keep it in
// step, keyed on the implicit rowid. The second copies rows ORDER BY rowid so num follows the old
// insertion order, while the new files and draft columns take their defaults; it then recreates
// the session index (now with draft), empties the search index, refills it keyed on num and
// recreates the triggers on num.
constexpr store::Migration k_migrations[] = {
    {"001_sessions", R"sql(
CREATE TABLE chat_sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  project_id TEXT,
  persona_id TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  summary TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX chat_sessions_user ON chat_sessions(user_id, archived, updated_at);
CREATE TABLE chat_messages (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES chat_sessions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  thinking TEXT NOT NULL DEFAULT '',
  provider TEXT,
  images TEXT NOT NULL DEFAULT '[]',
  rating TEXT,
  media INTEGER NOT NULL DEFAULT 0,
  compacted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX chat_messages_session ON chat_messages(session_id, seq);
CREATE VIRTUAL TABLE chat_messages_fts USING fts5(content,
  tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER chat_messages_ai AFTER INSERT ON chat_messages BEGIN
  INSERT INTO chat_messages_fts(rowid, content) VALUES (new.rowid, new.content);
END;
CREATE TRIGGER chat_messages_ad AFTER DELETE ON chat_messages BEGIN
  DELETE FROM chat_messages_fts WHERE rowid = old.rowid;
END;
CREATE TRIGGER chat_messages_au AFTER UPDATE OF content ON chat_messages BEGIN
  UPDATE chat_messages_fts SET content = new.content WHERE rowid = old.rowid;
END;
)sql"},
    // Messages get a stable integer key for the search index (a text primary key leaves the
    // rowid free to change on VACUUM, which would pair one message's snippet with another),
    // their attached files, and the draft flag of an edit's or regeneration's new tail.
    {"002_message_key_files_drafts", R"sql(
CREATE TABLE chat_messages_v2 (
  num INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  session_id TEXT NOT NULL REFERENCES chat_sessions(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  thinking TEXT NOT NULL DEFAULT '',
  provider TEXT,
  images TEXT NOT NULL DEFAULT '[]',
  files TEXT NOT NULL DEFAULT '[]',
  rating TEXT,
  media INTEGER NOT NULL DEFAULT 0,
  compacted INTEGER NOT NULL DEFAULT 0,
  draft INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
INSERT INTO chat_messages_v2 (id, session_id, seq, role, content, thinking, provider, images,
  rating, media, compacted, created_at)
  SELECT id, session_id, seq, role, content, thinking, provider, images, rating, media,
  compacted, created_at FROM chat_messages ORDER BY rowid;
DROP TRIGGER chat_messages_ai;
DROP TRIGGER chat_messages_ad;
DROP TRIGGER chat_messages_au;
DROP TABLE chat_messages;
ALTER TABLE chat_messages_v2 RENAME TO chat_messages;
CREATE INDEX chat_messages_session ON chat_messages(session_id, draft, seq);
DELETE FROM chat_messages_fts;
INSERT INTO chat_messages_fts(rowid, content) SELECT num, content FROM chat_messages;
CREATE TRIGGER chat_messages_ai AFTER INSERT ON chat_messages BEGIN
  INSERT INTO chat_messages_fts(rowid, content) VALUES (new.num, new.content);
END;
CREATE TRIGGER chat_messages_ad AFTER DELETE ON chat_messages BEGIN
  DELETE FROM chat_messages_fts WHERE rowid = old.num;
END;
CREATE TRIGGER chat_messages_au AFTER UPDATE OF content ON chat_messages BEGIN
  UPDATE chat_messages_fts SET content = new.content WHERE rowid = old.num;
END;
)sql"},
};

void register_routes(http::Router& r, Services& s) {
  register_library_routes(r, s);
  register_conversation_routes(r, s);
}

// The family's export hook: loads every conversation of user_id with its messages and returns them
// as {"conversations": [...]}, ready to be merged into the export document.
nlohmann::json export_conversations(Services& s, std::int64_t user_id) {
  return conversations_export_json(load_conversations(s, user_id));
}

}  // namespace

// Every route that names a conversation the caller does not have answers with this same status and
// sentence.
void not_found(http::Context& ctx) {
  http::send_error(ctx.res, 404, "This conversation does not exist.");
}

// Steps back from max while s[end] is a UTF-8 continuation byte, so the cut falls before a
// character's first byte and never splits it; the kept prefix is at most max bytes and the
// three-byte "…" is added after it. Example: "añb" (bytes 61 C3 B1 62) with max 2 sees s[2] = B1,
// a continuation, steps to end 1 and returns "a…".
std::string cut_text(const std::string& s, size_t max) {
  if (s.size() <= max) {
    return s;
  }
  size_t end = max;
  // If every byte from max down to 1 is a continuation byte, end reaches 0 and only "…" is
  // returned.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  return s.substr(0, end) + "…";
}

// The name, migrations, route hook and exporter that together make up this family.
Family family() { return Family{"sessions", k_migrations, register_routes, export_conversations}; }

}  // namespace ruvo::server::sessions
