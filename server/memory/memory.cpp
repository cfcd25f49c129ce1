/*
 * Keeps each user's memory items in one table and serves them over HTTP. The unique index on
 * (user_id, item_key) lets add_item drop near-duplicates through the insert itself instead of
 * checking first. The routes list items through list_items, add them through add_item after
 * checking length, and delete them by id within the calling user. export_memory reuses list_items
 * to give only the contents, and family() bundles the migration, routes and export.
 */
#include "memory/memory.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "http/response.h"
#include "knowledge/chunker.h"
#include "store/fts_query.h"
#include "store/store.h"

namespace ruvo::server::memory {
namespace {

using nlohmann::json;

// ON DELETE CASCADE removes a user's items along with the user. The unique index is what lets
// add_item's ON CONFLICT clause skip an item the user already has.
constexpr store::Migration k_migrations[] = {
    {"001_memory", R"sql(
CREATE TABLE memory_items (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  item_key TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX memory_items_key ON memory_items(user_id, item_key);
)sql"},
};

void register_routes(http::Router& r, Services& s) {
  r.get("/memory", [&s](http::Context& ctx) {
    auto items = list_items(s.store, ctx.user_id);
    if (!items) {
      return http::send_error(ctx.res, 500, "The memory could not be read.");
    }
    json list = json::array();
    for (const auto& i : items.value()) {
      list.push_back({{"id", i.id}, {"content", i.content}, {"created_at", i.created_at}});
    }
    http::send_json(ctx.res, list);
  });

  r.post("/memory", [&s](http::Context& ctx) {
    auto body = http::json_body(ctx);
    if (!body) {
      return;
    }
    http::FieldReader f(*body);
    // A loose cap of four times the limit is read first. The exact character count of the trimmed
    // text is checked below.
    std::string content = trimmed(f.text("content", k_max_item_chars * 4));
    if (f.fail_if_invalid(ctx.res)) {
      return;
    }
    if (content.empty()) {
      return http::send_error(ctx.res, 400, "The field \"content\" must not be blank.");
    }
    if (knowledge::count_chars(content) > k_max_item_chars) {
      return http::send_error(ctx.res, 400,
                              "The field \"content\" is too long (at most 1,000 characters).");
    }
    auto added = add_item(s.store, ctx.user_id, content);
    if (!added) {
      return http::send_error(ctx.res, 500, "The memory item could not be saved.");
    }
    // Returns 201 when a row was inserted and 200 when an item with the same key already existed;
    // "ok" is true either way.
    http::send_json(ctx.res, {{"ok", true}, {"added", added.value()}}, added.value() ? 201 : 200);
  });

  r.del("/memory/{id}", [&s](http::Context& ctx) {
    // Because user_id is matched as well as id, another user's id affects zero rows and gives a
    // 404 instead of deleting anything.
    auto n = s.store.exec("DELETE FROM memory_items WHERE id = ? AND user_id = ?",
                          {ctx.param("id"), ctx.user_id});
    if (!n) {
      return http::send_error(ctx.res, 500, "The memory item could not be forgotten.");
    }
    if (n.value() == 0) {
      return http::send_error(ctx.res, 404, "This memory item does not exist.");
    }
    http::send_json(ctx.res, {{"ok", true}});
  });
}

json export_memory(Services& s, std::int64_t user_id) {
  json list = json::array();
  // If the read fails, the export holds an empty list rather than an error.
  if (auto items = list_items(s.store, user_id)) {
    for (const auto& i : items.value()) {
      list.push_back(i.content);
    }
  }
  return {{"memory", list}};
}

}  // namespace

Result<std::vector<Item>> list_items(store::Store& store, std::int64_t user_id) {
  // rowid breaks ties between items created in the same second, so they keep their insertion
  // order.
  auto rows = store.query(
      "SELECT id, content, created_at FROM memory_items WHERE user_id = ? "
      "ORDER BY created_at, rowid",
      {user_id});
  if (!rows) {
    return Error{rows.error()};
  }
  std::vector<Item> out;
  for (const auto& r : rows.value()) {
    out.push_back({r.text(0), r.text(1), r.integer(2)});
  }
  return out;
}

// Joins the fold_word form of each word with no separator, so "Vivo en Madrid" and "vivo, en
// Madrid!" give the same key whenever fold_word maps their words alike.
std::string item_key(std::string_view content) {
  std::string key;
  for (const auto& w : store::fts_words(content)) {
    key += store::fold_word(w);
  }
  // Nothing but punctuation: the text itself, without blanks.
  if (key.empty()) {
    for (char c : content) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        key += c;
      }
    }
  }
  return key;
}

Result<bool> add_item(store::Store& store, std::int64_t user_id, std::string_view content) {
  // The text is trimmed here as well, so the stored content and its key agree even if the caller
  // passed untrimmed text.
  std::string text = trimmed(content);
  auto n = store.exec(
      "INSERT INTO memory_items (id, user_id, content, item_key, created_at) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT(user_id, item_key) DO NOTHING",
      {"k" + random_hex(16), user_id, text, item_key(text), store::now_seconds()});
  if (!n) {
    return Error{n.error()};
  }
  // exec returns the number of affected rows. It is 0 when the conflict clause skipped the insert,
  // which gives false without an error.
  return n.value() > 0;
}

Family family() { return Family{"memory", k_migrations, register_routes, export_memory}; }

}  // namespace ruvo::server::memory
