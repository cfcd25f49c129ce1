/*
 * Stores each user's personas (agents) and serves them under /personas. The routes list, create,
 * share or unshare, and delete rows of the personas table, and every statement they run is limited
 * to the caller's user_id. find_visible is the public lookup of one persona by id, and visible_to
 * decides who may see it. from_row and persona_json map between the column order in k_columns and
 * the JSON the page receives. family bundles the migration, the routes and the export.
 */
#include "personas/personas.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "http/response.h"
#include "knowledge/chunker.h"
#include "store/store.h"

namespace ruvo::server::personas {
namespace {

using nlohmann::json;

constexpr store::Migration k_migrations[] = {
    {"001_personas", R"sql(
CREATE TABLE personas (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  emoji TEXT NOT NULL,
  instructions TEXT NOT NULL,
  shared INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX personas_user ON personas(user_id, created_at);
)sql"},
};

constexpr size_t k_max_name = 120;  // characters
constexpr size_t k_max_emoji = 16;  // characters: a flag or a family is several code points
constexpr size_t k_max_instructions = 20000;
constexpr const char* k_default_emoji = "🤖";
// from_row reads these columns by position: text at 0 to 3, shared at 4, user_id at 5 and
// created_at at 6. Reordering them here means changing from_row too.
constexpr const char* k_columns = "id, name, emoji, instructions, shared, user_id, created_at";

Persona from_row(const store::Row& r) {
  return {r.text(0),         r.text(1),    r.text(2),   r.text(3),
          r.integer(4) != 0, r.integer(5), r.integer(6)};
}

// "mine" tells the page whether the caller is the author.
json persona_json(const Persona& p, std::int64_t caller) {
  return {{"id", p.id},
          {"name", p.name},
          {"emoji", p.emoji},
          {"instructions", p.instructions},
          {"mine", p.user_id == caller},
          {"shared", p.shared}};
}

void not_found(http::Context& ctx) { http::send_error(ctx.res, 404, "This agent does not exist."); }

// One sentence for the first bad field; the values come back trimmed.
std::string check_fields(const json& body, std::string& name, std::string& emoji,
                         std::string& instructions) {
  http::FieldReader f(body);
  // The reader's caps are four times the character limits, the most bytes that many UTF-8
  // characters can take. count_chars below then enforces the limits in characters.
  name = trimmed(f.text("name", k_max_name * 4));
  emoji = trimmed(f.optional_text("emoji", {}, k_max_emoji * 4));
  instructions = trimmed(f.text("instructions", k_max_instructions * 4));
  // The reader's error comes first, before any blank or length check.
  if (!f.ok()) {
    return f.error();
  }
  if (name.empty()) {
    return "The field \"name\" must not be blank.";
  }
  if (knowledge::count_chars(name) > k_max_name) {
    return "The field \"name\" is too long (at most " + std::to_string(k_max_name) +
           " characters).";
  }
  if (knowledge::count_chars(emoji) > k_max_emoji) {
    return "The field \"emoji\" is too long (at most " + std::to_string(k_max_emoji) +
           " characters).";
  }
  if (instructions.empty()) {
    return "The field \"instructions\" must not be blank.";
  }
  if (knowledge::count_chars(instructions) > k_max_instructions) {
    return "The field \"instructions\" is too long (at most 20,000 characters).";
  }
  // The default emoji is filled in only after the length checks, so it is never counted against
  // k_max_emoji.
  if (emoji.empty()) {
    emoji = k_default_emoji;
  }
  return {};
}

void register_routes(http::Router& r, Services& s) {
  r.get("/personas", [&s](http::Context& ctx) {
    // Newest first, with rowid breaking ties between personas created in the same second.
    auto rows = s.store.query(std::string("SELECT ") + k_columns +
                                  " FROM personas WHERE user_id = ? "
                                  "ORDER BY created_at DESC, rowid DESC",
                              {ctx.user_id});
    if (!rows) {
      return http::send_error(ctx.res, 500, "The agents could not be read.");
    }
    json list = json::array();
    for (const auto& row : rows.value()) {
      Persona p = from_row(row);
      if (visible_to(p, ctx.user_id)) {
        list.push_back(persona_json(p, ctx.user_id));
      }
    }
    http::send_json(ctx.res, list);
  });

  r.post("/personas", [&s](http::Context& ctx) {
    auto body = http::json_body(ctx);
    if (!body) {
      return;
    }
    Persona p;
    if (auto bad = check_fields(*body, p.name, p.emoji, p.instructions); !bad.empty()) {
      return http::send_error(ctx.res, 400, bad);
    }
    // A new persona gets "g" plus random hex as its primary key and always starts unshared.
    p.id = "g" + random_hex(16);
    p.user_id = ctx.user_id;
    p.created_at = store::now_seconds();
    auto ins = s.store.exec(
        "INSERT INTO personas (id, user_id, name, emoji, instructions, shared, created_at) "
        "VALUES (?, ?, ?, ?, ?, 0, ?)",
        {p.id, p.user_id, p.name, p.emoji, p.instructions, p.created_at});
    if (!ins) {
      return http::send_error(ctx.res, 500, "The agent could not be created.");
    }
    // The 201 reply carries the stored values: trimmed fields and the default emoji when none was
    // given.
    http::send_json(ctx.res, persona_json(p, ctx.user_id), 201);
  });

  // Only the author shares, unshares or deletes: for anyone else the persona is not there.
  r.patch("/personas/{id}", [&s](http::Context& ctx) {
    auto body = http::json_body(ctx);
    if (!body) {
      return;
    }
    // Looking the persona up first makes another user's persona answer 404 exactly like a missing
    // one.
    auto own = find_visible(s.store, ctx.user_id, ctx.param("id"));
    if (!own || own->user_id != ctx.user_id) {
      return not_found(ctx);
    }
    http::FieldReader f(*body);
    bool shared = f.boolean("shared");
    if (f.fail_if_invalid(ctx.res)) {
      return;
    }
    // The user_id in the WHERE limits the write to the caller's row. If the row was deleted after
    // the check, zero rows changed also gives 404.
    auto n = s.store.exec("UPDATE personas SET shared = ? WHERE id = ? AND user_id = ?",
                          {static_cast<std::int64_t>(shared), ctx.param("id"), ctx.user_id});
    if (!n) {
      return http::send_error(ctx.res, 500, "The agent could not be saved.");
    }
    if (n.value() == 0) {
      return not_found(ctx);
    }
    // Read again so the reply shows the row as stored.
    auto p = find_visible(s.store, ctx.user_id, ctx.param("id"));
    if (!p) {
      return not_found(ctx);
    }
    http::send_json(ctx.res, persona_json(*p, ctx.user_id));
  });

  // Its chats stay and answer without it.
  r.del("/personas/{id}", [&s](http::Context& ctx) {
    // Deleting by id and user_id in one statement means another user's id deletes nothing and gets
    // the same 404 as a missing id.
    auto n = s.store.exec("DELETE FROM personas WHERE id = ? AND user_id = ?",
                          {ctx.param("id"), ctx.user_id});
    if (!n) {
      return http::send_error(ctx.res, 500, "The agent could not be deleted.");
    }
    if (n.value() == 0) {
      return not_found(ctx);
    }
    http::send_json(ctx.res, {{"ok", true}});
  });
}

json export_personas(Services& s, std::int64_t user_id) {
  json list = json::array();
  // Oldest first, without id or user_id. A failed query exports an empty list.
  auto rows = s.store.query(std::string("SELECT ") + k_columns +
                                " FROM personas WHERE user_id = ? ORDER BY created_at, rowid",
                            {user_id});
  if (rows) {
    for (const auto& row : rows.value()) {
      Persona p = from_row(row);
      list.push_back({{"name", p.name},
                      {"emoji", p.emoji},
                      {"instructions", p.instructions},
                      {"shared", p.shared}});
    }
  }
  return {{"personas", list}};
}

}  // namespace

// A persona is visible only to the user who created it.
bool visible_to(const Persona& persona, std::int64_t user_id) { return persona.user_id == user_id; }

std::optional<Persona> find_visible(store::Store& store, std::int64_t user_id,
                                    const std::string& id) {
  if (id.empty()) {
    return std::nullopt;
  }
  // The query filters by id alone and ownership is checked after the read, so an unknown id and
  // another user's id both give nullopt.
  auto rows = store.query(std::string("SELECT ") + k_columns + " FROM personas WHERE id = ?", {id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  Persona p = from_row(rows.value()[0]);
  if (!visible_to(p, user_id)) {
    return std::nullopt;
  }
  return p;
}

Family family() { return Family{"personas", k_migrations, register_routes, export_personas}; }

}  // namespace ruvo::server::personas
