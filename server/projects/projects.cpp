/*
 * Serves the /projects routes (list, create, change name or instructions, delete) over a projects
 * table kept per user, and exports a user's projects with their file names. Every handler reads
 * rows through from_row in the k_columns order and answers through project_json, which leaves out
 * user_id. Updates and deletes match both id and user_id, and single lookups go through
 * find_visible, which build_request in sessions also calls. A delete runs in one store transaction
 * with removing the project's documents and unlinking its chats, and family() hands the migration,
 * routes and export over for registration.
 */
#include "projects/projects.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "http/response.h"
#include "knowledge/chunker.h"
#include "knowledge/documents.h"
#include "store/store.h"

namespace ruvo::server::projects {
namespace {

using nlohmann::json;

// Deleting a user cascades to their projects; the (user_id, created_at) index serves the per-user
// listing and export, which both filter on user_id and order by creation time.
constexpr store::Migration k_migrations[] = {
    {"001_projects", R"sql(
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  instructions TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX projects_user ON projects(user_id, created_at);
)sql"},
};

// Both limits count characters as knowledge::count_chars does, not bytes.
constexpr size_t k_max_name = 120;            // characters
constexpr size_t k_max_instructions = 20000;  // characters

json project_json(const Project& p) {
  return {{"id", p.id},
          {"name", p.name},
          {"instructions", p.instructions},
          {"created_at", p.created_at}};
}

// Column positions follow k_columns (id, name, instructions, user_id, created_at), which is also
// the field order of Project, so the brace list maps one to one.
Project from_row(const store::Row& r) {
  return {r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4)};
}

constexpr const char* k_columns = "id, name, instructions, user_id, created_at";

void not_found(http::Context& ctx) {
  http::send_error(ctx.res, 404, "This project does not exist.");
}

// Whether an empty trimmed value passes read_text: names use Refused, instructions use Allowed so
// they can be cleared.
enum class Blank { Refused, Allowed };

// Reads "name" or "instructions", trimmed; a bad value is the request's one problem.
bool read_text(http::Context& ctx, const json& body, const char* field, size_t max_chars,
               Blank blank, std::string& out) {
  // With four bytes as the widest UTF-8 character, a 120-character name is read up to 480 bytes.
  // fail_if_invalid is given the response, and on a false return callers just return without
  // sending anything more.
  http::FieldReader f(body);
  // The byte cap only bounds the work; the character count is the rule.
  std::string raw = f.text(field, max_chars * 4);
  if (f.fail_if_invalid(ctx.res)) {
    return false;
  }
  // Trimming comes before both checks, so "   " counts as blank and surrounding spaces do not
  // count toward the limit.
  out = trimmed(raw);
  if (blank == Blank::Refused && out.empty()) {
    http::send_error(ctx.res, 400, std::string("The field \"") + field + "\" must not be blank.");
    return false;
  }
  if (knowledge::count_chars(out) > max_chars) {
    http::send_error(ctx.res, 400,
                     std::string("The field \"") + field + "\" is too long (at most " +
                         std::to_string(max_chars) + " characters).");
    return false;
  }
  return true;
}

void register_routes(http::Router& r, Services& s) {
  // Only the caller's projects, newest first; rowid orders projects created in the same second.
  r.get("/projects", [&s](http::Context& ctx) {
    auto rows = s.store.query(std::string("SELECT ") + k_columns +
                                  " FROM projects WHERE user_id = ? "
                                  "ORDER BY created_at DESC, rowid DESC",
                              {ctx.user_id});
    if (!rows) {
      return http::send_error(ctx.res, 500, "The projects could not be read.");
    }
    json list = json::array();
    for (const auto& row : rows.value()) {
      list.push_back(project_json(from_row(row)));
    }
    http::send_json(ctx.res, list);
  });

  r.post("/projects", [&s](http::Context& ctx) {
    auto body = http::json_body(ctx);
    if (!body) {
      return;
    }
    std::string name;
    if (!read_text(ctx, *body, "name", k_max_name, Blank::Refused, name)) {
      return;
    }
    // The id is "p" plus random_hex(16). Instructions start empty and change only through PATCH,
    // and the response is built from this struct rather than by re-reading the row.
    Project p{"p" + random_hex(16), name, {}, ctx.user_id, store::now_seconds()};
    auto ins = s.store.exec(
        "INSERT INTO projects (id, user_id, name, instructions, created_at) "
        "VALUES (?, ?, ?, '', ?)",
        {p.id, p.user_id, p.name, p.created_at});
    if (!ins) {
      return http::send_error(ctx.res, 500, "The project could not be created.");
    }
    http::send_json(ctx.res, project_json(p), 201);
  });

  r.patch("/projects/{id}", [&s](http::Context& ctx) {
    auto body = http::json_body(ctx);
    if (!body) {
      return;
    }
    auto project = find_visible(s.store, ctx.user_id, ctx.param("id"));
    if (!project) {
      return not_found(ctx);
    }
    // Both fields are read into the loaded project before anything is written, so a bad second
    // field leaves the stored row as it was; the UPDATE then writes both values back, changed or
    // not.
    http::FieldReader f(*body);
    if (!f.has("name") && !f.has("instructions")) {
      return http::send_error(ctx.res, 400, "Send \"name\" or \"instructions\" to change.");
    }
    if (f.has("name") &&
        !read_text(ctx, *body, "name", k_max_name, Blank::Refused, project->name)) {
      return;
    }
    if (f.has("instructions") && !read_text(ctx, *body, "instructions", k_max_instructions,
                                            Blank::Allowed, project->instructions)) {
      return;
    }
    auto n =
        s.store.exec("UPDATE projects SET name = ?, instructions = ? WHERE id = ? AND user_id = ?",
                     {project->name, project->instructions, project->id, ctx.user_id});
    if (!n) {
      return http::send_error(ctx.res, 500, "The project could not be saved.");
    }
    // Zero changed rows means no row with this id and owner remained when writing, for instance
    // after a delete in between, and is answered as not found.
    if (n.value() == 0) {
      return not_found(ctx);
    }
    http::send_json(ctx.res, project_json(*project));
  });

  r.del("/projects/{id}", [&s](http::Context& ctx) {
    const std::string& id = ctx.param("id");
    bool existed = false;
    // Its files and fragments go with it; its chats stay, shown under all chats.
    auto st = s.store.transaction([&](store::Db& db) -> Status {
      // The delete tells whether this user's project existed; when nothing was deleted the
      // transaction ends without touching documents or chats, and 404 is sent once it returns.
      auto gone = db.exec("DELETE FROM projects WHERE id = ? AND user_id = ?", {id, ctx.user_id});
      if (!gone) {
        return Error{gone.error()};
      }
      existed = gone.value() > 0;
      if (!existed) {
        return Ok{};
      }
      // An error from removing the documents or unlinking the chats is returned from the
      // transaction, which the handler answers with 500.
      if (auto files = knowledge::remove_project_documents(db, id); !files) {
        return files;
      }
      auto chats =
          db.exec("UPDATE chat_sessions SET project_id = NULL WHERE project_id = ? AND user_id = ?",
                  {id, ctx.user_id});
      if (!chats) {
        return Error{chats.error()};
      }
      return Ok{};
    });
    if (!st) {
      return http::send_error(ctx.res, 500, "The project could not be deleted.");
    }
    if (!existed) {
      return not_found(ctx);
    }
    http::send_json(ctx.res, {{"ok", true}});
  });
}

// Oldest first, with only each project's file names. A failed project query gives an empty list,
// and a failed document listing gives that project an empty files array instead of failing the
// export.
json export_projects(Services& s, std::int64_t user_id) {
  json list = json::array();
  auto rows = s.store.query(std::string("SELECT ") + k_columns +
                                " FROM projects WHERE user_id = ? ORDER BY created_at, rowid",
                            {user_id});
  if (rows) {
    for (const auto& row : rows.value()) {
      Project p = from_row(row);
      json files = json::array();
      if (auto docs = knowledge::list_documents(s.store, {user_id, p.id})) {
        for (const auto& d : docs.value()) {
          files.push_back(d.name);
        }
      }
      list.push_back({{"name", p.name}, {"instructions", p.instructions}, {"files", files}});
    }
  }
  return {{"projects", list}};
}

}  // namespace

// Ownership only: the project's user_id must equal the caller's.
bool visible_to(const Project& project, std::int64_t user_id) { return project.user_id == user_id; }

std::optional<Project> find_visible(store::Store& store, std::int64_t user_id,
                                    const std::string& id) {
  // An empty id, as a chat without a project has after the COALESCE in chat_store, is answered
  // without a query.
  if (id.empty()) {
    return std::nullopt;
  }
  // The query matches on id alone; visible_to then decides, so the visibility rule is kept in one
  // place.
  auto rows = store.query(std::string("SELECT ") + k_columns + " FROM projects WHERE id = ?", {id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  Project p = from_row(rows.value()[0]);
  if (!visible_to(p, user_id)) {
    return std::nullopt;
  }
  return p;
}

Family family() { return Family{"projects", k_migrations, register_routes, export_projects}; }

}  // namespace ruvo::server::projects
