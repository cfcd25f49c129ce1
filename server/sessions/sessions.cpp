#include "sessions/sessions.h"

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "auth/accounts.h"
#include "core/log.h"
#include "http/response.h"
#include "model/base64.h"
#include "model/openai.h"
#include "model/registry.h"
#include "personalize/personalize.h"
#include "personas/personas.h"
#include "projects/projects.h"
#include "sessions/answer.h"
#include "sessions/chat_store.h"
#include "sessions/import.h"
#include "sessions/share.h"
#include "store/fts_query.h"
#include "store/store.h"

namespace ruvo::server::sessions {

namespace {

using nlohmann::json;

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

constexpr size_t k_max_message = 200000;
constexpr size_t k_max_title = 500;
constexpr size_t k_attachments_limit = 64 * 1024 * 1024;
// An export of years of conversations is large; it is streamed to a temporary file.
constexpr size_t k_import_limit = 256 * 1024 * 1024;

void not_found(http::Context& ctx) {
  http::send_error(ctx.res, 404, "This conversation does not exist.");
}

// Single-use download tickets for /export: a browser navigation cannot carry the bearer
// token, so the page trades it for a ticket first. Kept in memory only and short-lived.
class ExportTickets {
 public:
  explicit ExportTickets(const Clock& clock) : m_clock(clock) {}
  std::string issue(std::int64_t user_id) {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    std::lock_guard lock(m_mu);
    auto now = m_clock.now_seconds();
    std::erase_if(m_tickets, [&](const auto& kv) { return kv.second.expires <= now; });
    m_tickets[hex] = {user_id, now + k_ticket_seconds};
    return hex;
  }
  std::optional<std::int64_t> redeem(const std::string& ticket) {
    std::lock_guard lock(m_mu);
    auto it = m_tickets.find(ticket);
    if (it == m_tickets.end()) {
      return std::nullopt;
    }
    auto entry = it->second;
    m_tickets.erase(it);
    if (entry.expires <= m_clock.now_seconds()) {
      return std::nullopt;
    }
    return entry.user_id;
  }

 private:
  static constexpr std::int64_t k_ticket_seconds = 60;
  struct Entry {
    std::int64_t user_id;
    std::int64_t expires;
  };
  const Clock& m_clock;
  std::mutex m_mu;
  std::unordered_map<std::string, Entry> m_tickets;
};

std::string cut_text(const std::string& s, size_t max) {
  if (s.size() <= max) {
    return s;
  }
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  return s.substr(0, end) + "…";
}

// Every family's declared part of the export, after the document's own header.
json export_document(Services& s, std::int64_t user_id) {
  json doc = {{"format", "ruvo-export"}, {"version", 1}, {"exported_at", iso_now()}};
  for (ExportHook hook : s.exports) {
    json part = hook(s, user_id);
    for (auto it = part.begin(); it != part.end(); ++it) {
      doc[it.key()] = std::move(it.value());
    }
  }
  return doc;
}

json export_conversations(Services& s, std::int64_t user_id) {
  json conversations = json::array();
  auto rows = s.store.query(
      "SELECT id FROM chat_sessions WHERE user_id = ? ORDER BY created_at, id", {user_id});
  if (rows) {
    for (const auto& r : rows.value()) {
      auto session = find_session(s, r.text(0), user_id);
      if (!session) {
        continue;
      }
      json c = session_json(*session);
      json messages = json::array();
      for (const auto& m : load_messages(s, session->id)) {
        messages.push_back(message_json(m));
      }
      c["messages"] = std::move(messages);
      conversations.push_back(std::move(c));
    }
  }
  return {{"conversations", std::move(conversations)}};
}

// Reads the optional images and files of a /stream body. Sends the 400 itself on a problem.
bool read_attachments(http::Context& ctx, const json& body, std::string& images_json,
                      std::string& files_json, bool& has_files) {
  json images = json::array();
  if (body.contains("images") && !body["images"].is_null()) {
    if (!body["images"].is_array()) {
      http::send_error(ctx.res, 400, "The field \"images\" must be a list of image data URLs.");
      return false;
    }
    for (const auto& i : body["images"]) {
      if (!i.is_string() || i.get_ref<const std::string&>().rfind("data:image/", 0) != 0) {
        http::send_error(ctx.res, 400, "Each image must be a data URL of an image.");
        return false;
      }
      images.push_back(i);
    }
  }
  images_json = images.dump();
  json files = json::array();
  if (body.contains("files") && !body["files"].is_null()) {
    if (!body["files"].is_array()) {
      http::send_error(ctx.res, 400, "The field \"files\" must be a list.");
      return false;
    }
    for (const auto& f : body["files"]) {
      if (!f.is_object() || !f.contains("data") || !f["data"].is_string()) {
        http::send_error(ctx.res, 400, "Each file needs a name and its data in base64.");
        return false;
      }
      if (!model::base64_decode(f["data"].get<std::string>())) {
        http::send_error(ctx.res, 400, "A file's data is not valid base64.");
        return false;
      }
      std::string name = f.contains("name") && f["name"].is_string()
                             ? f["name"].get<std::string>()
                             : std::string("archivo");
      // Kept with the message, so later turns, edits and regenerations send it again.
      files.push_back({{"name", name}, {"data", f["data"]}});
    }
  }
  has_files = !files.empty();
  files_json = files.dump();
  return true;
}

std::string extractive_summary(const std::string& previous, const std::vector<MessageRow>& ms) {
  std::string out = previous;
  for (const auto& m : ms) {
    std::string line = m.content;
    for (char& c : line) {
      if (c == '\n' || c == '\r') {
        c = ' ';
      }
    }
    if (!out.empty()) {
      out += "\n";
    }
    out += std::string("- ") + (m.role == "user" ? "Usuario" : "ruvo") + ": " +
           cut_text(line, 160);
  }
  return out;
}

// Summarises with the default model when it is a real one; the offline model cannot, so the
// summary is then the opening of each message.
std::string summarise(Services& s, const std::string& previous,
                      const std::vector<MessageRow>& ms) {
  auto& registry = model::registry_of(s);
  std::string chosen;
  model::Provider& provider = registry.pick("", chosen);
  if (chosen != model::k_offline_model_id) {
    model::ChatRequest req;
    req.model = chosen;
    std::string transcript = previous.empty() ? "" : "Resumen previo:\n" + previous + "\n\n";
    for (const auto& m : ms) {
      transcript += (m.role == "user" ? "Usuario: " : "Asistente: ") + m.content + "\n\n";
    }
    req.turns.push_back({"system",
                         "Resume la conversación en pocas frases, conservando datos, decisiones "
                         "y peticiones pendientes. Responde solo con el resumen.",
                         {},
                         {}});
    req.turns.push_back({"user", transcript, {}, {}});
    std::string text;
    auto r = provider.stream(req, [&](model::PieceKind k, std::string_view piece) {
      if (k == model::PieceKind::Text) {
        text += piece;
      }
      return true;
    });
    if (r && !text.empty()) {
      return text;
    }
  }
  return extractive_summary(previous, ms);
}

std::string session_model(Services& s, const std::string& session_id) {
  auto rows = s.store.query_one("SELECT model FROM chat_sessions WHERE id = ?", {session_id});
  return rows && !rows.value().empty() ? rows.value()[0].text(0) : std::string();
}

enum class WithBody { No, Yes };

// What a route on one conversation works with: the caller, their conversation named in the
// path and, when asked for, the JSON body.
struct SessionCall {
  auth::User user;
  SessionRow session;
  json body;
  std::shared_ptr<memory::Collector> memory;  // reads new user messages after their answer
};

// Checks in the order every conversation route answers them: token (401), body (400), the
// caller's own conversation (404). Sends the failure itself and returns nothing then.
std::optional<SessionCall> session_call(http::Context& ctx, Services& s, WithBody with_body) {
  auto user = auth::current_user(ctx, s);
  if (!user) {
    return std::nullopt;
  }
  json body;
  if (with_body == WithBody::Yes) {
    auto parsed = http::json_body(ctx);
    if (!parsed) {
      return std::nullopt;
    }
    body = std::move(*parsed);
  }
  auto session = find_session(s, ctx.param("id"), user->id);
  if (!session) {
    not_found(ctx);
    return std::nullopt;
  }
  return SessionCall{std::move(*user), std::move(*session), std::move(body)};
}

// --- routes on one of the caller's conversations -------------------------------------------

void read_session(http::Context& ctx, Services& s, SessionCall& call) {
  auto& session = call.session;
  json out = session_json(session);
  json messages = json::array();
  for (const auto& m : load_messages(s, session.id)) {
    messages.push_back(message_json(m));
  }
  out["messages"] = std::move(messages);
  http::send_json(ctx.res, out);
}

void change_session(http::Context& ctx, Services& s, SessionCall& call) {
  auto& user = call.user;
  auto& session = call.session;
  auto& body = call.body;
  const json& b = body;
  if (b.contains("title")) {
    if (!b["title"].is_string() || b["title"].get_ref<const std::string&>().size() > 500) {
      return http::send_error(ctx.res, 400, "The title must be text of at most 500 bytes.");
    }
  }
  for (const char* flag : {"pinned", "archived"}) {
    if (b.contains(flag) && !b[flag].is_boolean()) {
      return http::send_error(ctx.res, 400,
                              std::string("The field \"") + flag + "\" must be true or false.");
    }
  }
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    if (b.contains("title")) {
      if (auto e = db.exec("UPDATE chat_sessions SET title = ? WHERE id = ?",
                           {b["title"].get<std::string>(), session.id});
          !e) {
        return Error{e.error()};
      }
    }
    for (const char* flag : {"pinned", "archived"}) {
      if (b.contains(flag)) {
        std::string sql = std::string("UPDATE chat_sessions SET ") + flag + " = ? WHERE id = ?";
        if (auto e = db.exec(sql, {static_cast<std::int64_t>(b[flag].get<bool>()), session.id});
            !e) {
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
  auto changed = find_session(s, session.id, user.id);
  if (!changed) {
    return not_found(ctx);
  }
  http::send_json(ctx.res, session_json(*changed));
}

void stream_message(http::Context& ctx, Services& s, SessionCall& call) {
  auto& user = call.user;
  auto& session = call.session;
  auto& body = call.body;
  http::FieldReader f(body);
  std::string content = f.text("content", k_max_message);
  std::string model = f.optional_text("model", {}, 200);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  std::string images;
  std::string files;
  bool has_files = false;
  if (!read_attachments(ctx, body, images, files, has_files)) {
    return;
  }
  if (content.find_first_not_of(" \t\r\n") == std::string::npos && images == "[]" &&
      !has_files) {
    return http::send_error(ctx.res, 400, "The message is empty.");
  }
  MessageRow m;
  m.role = "user";
  m.content = content;
  m.images = images;
  m.files = files;
  // One transaction, so the answer starts after a single sync to disk.
  auto saved = s.store.transaction([&](store::Db& db) -> Status {
    if (auto added = append_message(db, session.id, m); !added) {
      return Error{added.error()};
    }
    title_from_first_message(db, session.id, content);
    if (!model.empty()) {
      // Edits and regenerations answer with the model the conversation last used.
      if (auto e = db.exec("UPDATE chat_sessions SET model = ? WHERE id = ?",
                           {model, session.id});
          !e) {
        return Error{e.error()};
      }
    }
    return Ok{};
  });
  if (!saved) {
    return http::send_error(ctx.res, 500, "The message could not be saved.");
  }
  stream_answer(ctx, s,
                AnswerJob{session.id, model,
                          build_request(s, user.id, session.id, load_messages(s, session.id)),
                          -1, {}, call.memory});
}

void edit_message(http::Context& ctx, Services& s, SessionCall& call) {
  auto& user = call.user;
  auto& session = call.session;
  auto& body = call.body;
  http::FieldReader f(body);
  std::string content = f.text("content", k_max_message);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  const json& b = body;
  if (!b.contains("index") || !b["index"].is_number_integer()) {
    return http::send_error(ctx.res, 400, "The field \"index\" must be a whole number.");
  }
  auto index = b["index"].get<std::int64_t>();
  auto messages = load_messages(s, session.id);
  if (index < 0 || index >= static_cast<std::int64_t>(messages.size()) ||
      messages[index].role != "user") {
    return http::send_error(ctx.res, 400, "There is no message of yours at that position.");
  }
  if (content.find_first_not_of(" \t\r\n") == std::string::npos) {
    return http::send_error(ctx.res, 400, "The message is empty.");
  }
  const MessageRow& old = messages[index];
  // The edited message and its answer stay drafts until the answer commits; the old tail
  // from this message on goes in that same transaction.
  MessageRow m;
  m.role = "user";
  m.content = content;
  m.images = old.images;
  m.files = old.files;
  m.draft = true;
  auto draft = append_message(s, session.id, m);
  if (!draft) {
    return http::send_error(ctx.res, 500, "The message could not be saved.");
  }
  std::vector<MessageRow> before(messages.begin(), messages.begin() + index);
  before.push_back(m);
  stream_answer(ctx, s,
                AnswerJob{session.id, session_model(s, session.id),
                          build_request(s, user.id, session.id, before), old.seq,
                          draft.value(), call.memory});
}

void regenerate_answer(http::Context& ctx, Services& s, SessionCall& call) {
  auto& user = call.user;
  auto& session = call.session;
  auto messages = load_messages(s, session.id);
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
                AnswerJob{session.id, session_model(s, session.id),
                          build_request(s, user.id, session.id, messages), replace_from, {}});
}

void compact_session(http::Context& ctx, Services& s, SessionCall& call) {
  auto& session = call.session;
  // The latest exchanges stay verbatim; everything before them is folded into the summary.
  constexpr size_t k_keep = 4;
  std::vector<MessageRow> live;
  for (auto& m : load_messages(s, session.id)) {
    if (!m.compacted) {
      live.push_back(std::move(m));
    }
  }
  if (live.size() <= k_keep) {
    return http::send_json(ctx.res, {{"compacted", 0}});
  }
  std::vector<MessageRow> older(live.begin(), live.end() - k_keep);
  std::string summary = summarise(s, session.summary, older);
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    if (auto e = db.exec("UPDATE chat_sessions SET summary = ? WHERE id = ?",
                         {summary, session.id});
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
  http::send_json(ctx.res, {{"compacted", older.size()}});
}

void rate_message(http::Context& ctx, Services& s, SessionCall& call) {
  auto& session = call.session;
  auto& body = call.body;
  const json& rating = body["rating"];
  if (!rating.is_null() && rating != "up" && rating != "down") {
    return http::send_error(ctx.res, 400, "The rating must be \"up\", \"down\" or null.");
  }
  auto n = s.store.exec(
      "UPDATE chat_messages SET rating = ? WHERE id = ? AND session_id = ? AND role = "
      "'assistant'",
      {rating.is_null() ? store::Value(nullptr) : store::Value(rating.get<std::string>()),
       ctx.param("mid"), session.id});
  if (!n || n.value() == 0) {
    return http::send_error(ctx.res, 404, "This answer does not exist.");
  }
  http::send_json(ctx.res, {{"ok", true}});
}

// The share page is public by design; /export answers to a one-use ticket (a browser
// navigation carries no token) or to a token, and checks either itself.
constexpr http::RouteOptions k_public{.auth = http::Auth::Public};

void register_routes(http::Router& r, Services& s) {
  // Automatic memory runs beside the answers; a real model is asked only when one is set.
  auto collector = std::make_shared<memory::Collector>(
      s.store, s.config.llm_url.empty() ? nullptr
                                        : std::make_unique<model::OpenAiProvider>(
                                              s.config.llm_url, s.config.llm_key));
  // A route on one of the caller's conversations: `handler` runs once session_call passed.
  auto with_session = [&s, collector](WithBody with_body,
                                      void (*handler)(http::Context&, Services&, SessionCall&)) {
    return [&s, with_body, handler, collector](http::Context& ctx) {
      if (auto call = session_call(ctx, s, with_body)) {
        call->memory = collector;
        handler(ctx, s, *call);
      }
    };
  };
  r.get("/sessions", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    bool archived = ctx.req.get_param_value("archived") == "true";
    std::string project = ctx.req.get_param_value("project_id");
    std::string sql =
        "SELECT id FROM chat_sessions WHERE user_id = ? AND archived = ?" +
        std::string(project.empty() ? "" : " AND project_id = ?") +
        " ORDER BY updated_at DESC, created_at DESC, rowid DESC";
    store::Params params{user->id, static_cast<std::int64_t>(archived)};
    if (!project.empty()) {
      params.push_back(project);
    }
    auto rows = s.store.query(sql, params);
    if (!rows) {
      return http::send_error(ctx.res, 500, "The conversations could not be read.");
    }
    json list = json::array();
    for (const auto& row : rows.value()) {
      if (auto session = find_session(s, row.text(0), user->id)) {
        list.push_back(session_json(*session));
      }
    }
    http::send_json(ctx.res, list);
  });

  r.post("/sessions", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    json body = json::object();
    if (!ctx.body.empty()) {
      auto parsed = http::json_body(ctx);
      if (!parsed) {
        return;
      }
      body = *parsed;
    }
    http::FieldReader f(body);
    std::string project = f.optional_text("project_id", {}, 200);
    std::string persona = f.optional_text("persona_id", {}, 200);
    if (f.fail_if_invalid(ctx.res)) {
      return;
    }
    // Only the caller's own project, only a persona the caller can see.
    if (!project.empty() && !projects::find_visible(s.store, user->id, project)) {
      return http::send_error(ctx.res, 404, "This project does not exist.");
    }
    if (!persona.empty() && !personas::find_visible(s.store, user->id, persona)) {
      return http::send_error(ctx.res, 404, "This agent does not exist.");
    }
    std::string id = new_id('s');
    auto now = store::now_seconds();
    auto ins = s.store.exec(
        "INSERT INTO chat_sessions (id, user_id, project_id, persona_id, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        {id, user->id, project.empty() ? store::Value(nullptr) : store::Value(project),
         persona.empty() ? store::Value(nullptr) : store::Value(persona), now, now});
    if (!ins) {
      return http::send_error(ctx.res, 500, "The conversation could not be created.");
    }
    auto created = find_session(s, id, user->id);
    if (!created) {
      return not_found(ctx);
    }
    http::send_json(ctx.res, session_json(*created), 201);
  });

  r.get("/sessions/search", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    std::string expr = store::fts_match_all(ctx.req.get_param_value("q"));
    json results = json::array();
    if (!expr.empty()) {
      auto rows = s.store.query(
          "SELECT m.session_id, s.title, snippet(chat_messages_fts, 0, '', '', '…', 12) "
          "FROM chat_messages_fts JOIN chat_messages m ON m.num = chat_messages_fts.rowid "
          "JOIN chat_sessions s ON s.id = m.session_id "
          "WHERE chat_messages_fts MATCH ? AND s.user_id = ? AND m.draft = 0 "
          "ORDER BY rank LIMIT 200",
          {expr, user->id});
      if (!rows) {
        log_line("search failed: " + rows.error());
        return http::send_error(ctx.res, 500, "The search could not be run. Please try again.");
      }
      {
        std::vector<std::string> seen;
        for (const auto& row : rows.value()) {
          std::string sid = row.text(0);
          if (std::find(seen.begin(), seen.end(), sid) != seen.end()) {
            continue;
          }
          seen.push_back(sid);
          results.push_back({{"session_id", sid}, {"title", row.text(1)}, {"snippet", row.text(2)}});
          if (results.size() == 20) {
            break;
          }
        }
      }
    }
    http::send_json(ctx.res, {{"results", results}});
  });

  r.get("/sessions/{id}", with_session(WithBody::No, read_session));

  r.patch("/sessions/{id}", with_session(WithBody::Yes, change_session));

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
    http::send_json(ctx.res, {{"ok", true}});
  });

  // Images and files travel inside the JSON body as base64.
  r.post("/sessions/{id}/stream", with_session(WithBody::Yes, stream_message),
         {.max_body = k_attachments_limit});

  r.post("/sessions/{id}/edit", with_session(WithBody::Yes, edit_message));

  r.post("/sessions/{id}/regenerate", with_session(WithBody::No, regenerate_answer));

  r.post("/sessions/{id}/compact", with_session(WithBody::No, compact_session));

  r.post("/sessions/{id}/messages/{mid}/rate", with_session(WithBody::Yes, rate_message));

  r.get("/share/{id}", [&s](http::Context& ctx) {
    auto session = find_session_public(s, ctx.param("id"));
    ctx.res.set_header("Content-Security-Policy", k_share_csp);
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    ctx.res.set_header("Referrer-Policy", "no-referrer");
    if (!session) {
      ctx.res.status = 404;
      ctx.res.set_content(
          "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>ruvo</title>"
          "<p>Esta conversación no existe o ya no se comparte.</p></html>",
          "text/html; charset=utf-8");
      return;
    }
    std::vector<SharedMessage> messages;
    for (const auto& m : load_messages(s, session->id)) {
      if (!m.content.empty() && m.provider != "error") {
        messages.push_back({m.role, m.content});
      }
    }
    ctx.res.set_content(share_page(session->title, messages), "text/html; charset=utf-8");
  }, k_public);

  auto tickets = std::make_shared<ExportTickets>(s.clock);
  r.post("/export/ticket", [&s, tickets](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    http::send_json(ctx.res, {{"ticket", tickets->issue(user->id)}});
  });

  r.get("/export", [&s, tickets](http::Context& ctx) {
    std::optional<std::int64_t> user_id;
    std::string ticket = ctx.req.get_param_value("ticket");
    if (!ticket.empty()) {
      user_id = tickets->redeem(ticket);
      if (!user_id) {
        return http::send_error(ctx.res, 401,
                                "This download link has expired. Start the download again "
                                "from ruvo.");
      }
    } else {
      auto user = auth::current_user(ctx, s);
      if (!user) {
        return;
      }
      user_id = user->id;
    }
    json doc = export_document(s, *user_id);
    ctx.res.set_header("Content-Disposition", "attachment; filename=\"ruvo-export.json\"");
    ctx.res.set_header("Cache-Control", "no-store");
    http::send_json(ctx.res, doc);
  }, k_public);

  r.post("/import/chats", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    const http::UploadedFile* file = ctx.file("file");
    if (file == nullptr) {
      return http::send_error(ctx.res, 400, "Choose a conversations.json file to import.");
    }
    std::string content;
    {
      std::ifstream in(file->path, std::ios::binary);
      content.resize(file->size);
      if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) {
        return http::send_error(ctx.res, 500, "The uploaded file could not be read.");
      }
    }
    auto parsed = parse_chat_export(content);
    if (!parsed) {
      return http::send_error(ctx.res, 400, parsed.error());
    }
    size_t chats = 0;
    size_t count = 0;
    auto st = s.store.transaction([&](store::Db& db) -> Status {
      auto now = store::now_seconds();
      for (const auto& c : parsed.value()) {
        if (c.messages.empty()) {
          continue;
        }
        std::string sid = new_id('s');
        std::int64_t created = c.created_at > 0 ? c.created_at : now;
        std::string title = c.title.empty() ? cut_text(c.messages.front().content, 60)
                                            : cut_text(c.title, k_max_title);
        if (auto e = db.exec(
                "INSERT INTO chat_sessions (id, user_id, title, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?)",
                {sid, user->id, title, created, created});
            !e) {
          return Error{e.error()};
        }
        std::int64_t seq = 0;
        for (const auto& m : c.messages) {
          if (auto e = db.exec(
                  "INSERT INTO chat_messages (id, session_id, seq, role, content, provider, "
                  "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                  {new_id('m'), sid, ++seq, m.role, m.content,
                   m.role == "assistant" ? store::Value(std::string("importado"))
                                         : store::Value(nullptr),
                   iso_of(m.created_at > 0 ? m.created_at : created)});
              !e) {
            return Error{e.error()};
          }
          ++count;
        }
        ++chats;
      }
      return Ok{};
    });
    if (!st) {
      return http::send_error(ctx.res, 500, "The conversations could not be saved.");
    }
    http::send_json(ctx.res, {{"imported", chats}, {"messages", count}});
  },
         {.body = http::BodyKind::Upload, .max_body = k_import_limit});
}

}  // namespace

Family family() {
  return Family{"sessions", k_migrations, register_routes, export_conversations};
}

}  // namespace ruvo::server::sessions
