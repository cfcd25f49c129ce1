// Routes over all of the caller's conversations: list, create, search, the public share
// page, the data export and the import of other assistants' exports.
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth/accounts.h"
#include "core/log.h"
#include "core/text.h"
#include "http/response.h"
#include "personas/personas.h"
#include "projects/projects.h"
#include "sessions/chat_store.h"
#include "sessions/import.h"
#include "sessions/routes.h"
#include "sessions/share.h"
#include "sessions/wire.h"
#include "store/fts_query.h"
#include "store/store.h"

namespace ruvo::server::sessions {

namespace {

// An export of years of conversations is large; it is streamed to a temporary file.
constexpr size_t k_import_limit = 256 * 1024 * 1024;
// Upper bound on the hits one search returns; search_messages keeps one hit per conversation.
constexpr size_t k_search_hits = 20;

// Single-use download tickets for /export: a browser navigation cannot carry the bearer
// token, so the page trades it for a ticket first. Kept in memory only and short-lived.
class ExportTickets {
 public:
  // Holds the clock by reference, so the Clock must outlive the tickets; every expiry is read from
  // it.
  explicit ExportTickets(const Clock& clock) : m_clock(clock) {}
  // Issues a random ticket for the user, valid for k_ticket_seconds. Expired tickets are pruned
  // only here, on each issue, so unredeemed ones stay in the map until the next issue.
  std::string issue(std::int64_t user_id) {
    std::string hex = random_hex(32);
    std::lock_guard lock(m_mu);
    auto now = m_clock.now_seconds();
    std::erase_if(m_tickets, [&](const auto& kv) { return kv.second.expires <= now; });
    // Example: a ticket issued at now = 1000 expires at 1060 and is refused from second 1060 on.
    m_tickets[hex] = {user_id, now + k_ticket_seconds};
    return hex;
  }
  std::optional<std::int64_t> redeem(const std::string& ticket) {
    std::lock_guard lock(m_mu);
    auto it = m_tickets.find(ticket);
    if (it == m_tickets.end()) {
      return std::nullopt;
    }
    // The entry is copied and erased before the expiry check, so the first redeem spends a ticket
    // whether or not it is still valid.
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

// Every family's declared part of the export, after the document's own header.
nlohmann::json export_document(Services& s, std::int64_t user_id) {
  // Each hook registered in s.exports adds one part, in registration order, after the header that
  // carries the export time.
  auto doc = export_header(iso_now());
  for (ExportHook hook : s.exports) {
    add_export_part(doc, hook(s, user_id));
  }
  return doc;
}

void list_conversations(http::Context& ctx, Services& s) {
  auto user = auth::current_user(ctx, s);
  if (!user) {
    return;
  }
  // Only the literal "true" selects archived conversations, and anything else lists active ones.
  // An absent project_id arrives empty, which means any project.
  bool archived = ctx.req.get_param_value("archived") == "true";
  auto sessions = list_sessions(s, user->id, archived, ctx.req.get_param_value("project_id"));
  if (!sessions) {
    log_line("conversations not listed: " + sessions.error());
    return http::send_error(ctx.res, 500, "The conversations could not be read.");
  }
  http::send_json(ctx.res, session_list_json(sessions.value()));
}

void create_conversation(http::Context& ctx, Services& s) {
  auto user = auth::current_user(ctx, s);
  if (!user) {
    return;
  }
  // An empty body counts as an empty object, so every field takes its default. A non-empty body
  // must parse, or json_body has already answered the request.
  std::optional<nlohmann::json> body = nlohmann::json::object();
  if (!ctx.body.empty()) {
    body = http::json_body(ctx);
    if (!body) {
      return;
    }
  }
  http::FieldReader f(*body);
  NewSession wanted = read_new_session(f);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  // Only the caller's own project, only a persona the caller can see.
  if (!wanted.project_id.empty() && !projects::find_visible(s.store, user->id, wanted.project_id)) {
    return http::send_error(ctx.res, 404, "This project does not exist.");
  }
  if (!wanted.persona_id.empty() && !personas::find_visible(s.store, user->id, wanted.persona_id)) {
    return http::send_error(ctx.res, 404, "This agent does not exist.");
  }
  std::string id = new_id('s');
  auto now = store::now_seconds();
  // Empty identifiers are stored as NULL rather than as empty text, leaving the conversation with
  // no project or persona.
  auto or_null = [](const std::string& v) {
    return v.empty() ? store::Value(nullptr) : store::Value(v);
  };
  auto ins = s.store.exec(
      "INSERT INTO chat_sessions (id, user_id, project_id, persona_id, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
      {id, user->id, or_null(wanted.project_id), or_null(wanted.persona_id), now, now});
  if (!ins) {
    return http::send_error(ctx.res, 500, "The conversation could not be created.");
  }
  // Read back through the owner-scoped lookup so that the reply shows the row as stored, including
  // the columns this insert leaves to their defaults.
  auto created = find_session(s, id, user->id);
  if (!created) {
    return not_found(ctx);
  }
  http::send_json(ctx.res, session_json(*created), 201);
}

void search_conversations(http::Context& ctx, Services& s) {
  auto user = auth::current_user(ctx, s);
  if (!user) {
    return;
  }
  // fts_match_all turns the raw query into an FTS5 expression; when that comes back empty the
  // database is not queried and an empty list is sent.
  std::string match = store::fts_match_all(ctx.req.get_param_value("q"));
  std::vector<SearchHit> hits;
  if (!match.empty()) {
    auto found = search_messages(s, user->id, match, k_search_hits);
    if (!found) {
      log_line("search failed: " + found.error());
      return http::send_error(ctx.res, 500, "The search could not be run. Please try again.");
    }
    hits = std::move(found.value());
  }
  http::send_json(ctx.res, search_json(hits));
}

void shared_page(http::Context& ctx, Services& s) {
  // No caller check is made, so any conversation found by id is shown. The headers are set before
  // either outcome so that the not-found page carries them too.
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
  auto stored = read_messages(s, session->id);
  if (!stored) {
    log_line("shared conversation not read: " + stored.error());
    return http::send_error(ctx.res, 500, "The conversation could not be read. Please try again.");
  }
  std::vector<SharedMessage> messages;
  // Messages without content and those whose provider is "error" are left off the public page.
  for (const auto& m : stored.value()) {
    if (!m.content.empty() && m.provider != "error") {
      messages.push_back({m.role, m.content});
    }
  }
  ctx.res.set_content(share_page(session->title, messages), "text/html; charset=utf-8");
}

void import_conversations(http::Context& ctx, Services& s) {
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
    // The upload sits in a temporary file and is read back whole into a buffer sized by the
    // reported length; a short read answers 500.
    std::ifstream in(file->path, std::ios::binary);
    content.resize(file->size);
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) {
      return http::send_error(ctx.res, 500, "The uploaded file could not be read.");
    }
  }
  // A parse failure answers 400 with the parser's own sentence.
  auto parsed = parse_chat_export(content);
  if (!parsed) {
    return http::send_error(ctx.res, 400, parsed.error());
  }
  size_t chats = 0;
  size_t count = 0;
  // Every conversation goes in one transaction, so a failing insert leaves nothing of the file
  // stored, and the counts are reported only when it commits.
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto now = store::now_seconds();
    for (const auto& c : parsed.value()) {
      // Chats left with no messages by the readers are skipped and not counted.
      if (c.messages.empty()) {
        continue;
      }
      std::string sid = new_id('s');
      // An unknown creation time (0) falls back to now, and the same value also sets updated_at.
      std::int64_t created = c.created_at > 0 ? c.created_at : now;
      // Untitled chats are named from their first message cut to 60 characters; given titles are
      // cut to k_max_title.
      std::string title = c.title.empty() ? cut_text(c.messages.front().content, 60)
                                          : cut_text(c.title, k_max_title);
      if (auto e = db.exec("INSERT INTO chat_sessions (id, user_id, title, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?)",
                           {sid, user->id, title, created, created});
          !e) {
        return Error{e.error()};
      }
      // Sequence numbers restart at 1 in each new conversation and follow the order the reader
      // returned.
      std::int64_t seq = 0;
      for (const auto& m : c.messages) {
        // Assistant rows get a fixed provider label and user rows a NULL provider; a message with
        // no time takes its conversation's creation time.
        if (auto e =
                db.exec("INSERT INTO chat_messages (id, session_id, seq, role, content, provider, "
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
  http::send_json(ctx.res, imported_json(chats, count));
}

// The share page is public by design; /export answers to a one-use ticket (a browser
// navigation carries no token) or to a token, and checks either itself.
constexpr http::RouteOptions k_public{.auth = http::Auth::Public};

}  // namespace

void register_library_routes(http::Router& r, Services& s) {
  // Adapts a plain handler for the router and captures s by reference, so Services must outlive
  // the registered handlers.
  auto bind = [&s](void (*handler)(http::Context&, Services&)) {
    return [&s, handler](http::Context& ctx) { handler(ctx, s); };
  };
  r.get("/sessions", bind(list_conversations));
  r.post("/sessions", bind(create_conversation));
  r.get("/sessions/search", bind(search_conversations));
  r.get("/share/{id}", bind(shared_page), k_public);

  // The ticket store is shared by the two export routes and lives as long as their handlers.
  auto tickets = std::make_shared<ExportTickets>(s.clock);
  r.post("/export/ticket", [&s, tickets](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    http::send_json(ctx.res, ticket_json(tickets->issue(user->id)));
  });

  r.get(
      "/export",
      [&s, tickets](http::Context& ctx) {
        std::optional<std::int64_t> user_id;
        std::string ticket = ctx.req.get_param_value("ticket");
        // A ticket, when present, takes precedence: an unknown, spent or expired one answers 401
        // without falling back to the token.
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
        // The whole document is built in memory before it is sent.
        auto doc = export_document(s, *user_id);
        ctx.res.set_header("Content-Disposition", "attachment; filename=\"ruvo-export.json\"");
        ctx.res.set_header("Cache-Control", "no-store");
        http::send_json(ctx.res, doc);
      },
      k_public);

  // Accepts a file upload up to k_import_limit bytes instead of a JSON body.
  r.post("/import/chats", bind(import_conversations),
         {.body = http::BodyKind::Upload, .max_body = k_import_limit});
}

}  // namespace ruvo::server::sessions
