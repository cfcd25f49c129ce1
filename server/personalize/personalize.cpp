/*
 * Stores each user's custom instructions and response style and turns them into system-prompt
 * text. The PUT route merges the body over the saved settings, checks the style against styles()
 * and upserts one row per user. GET, export and load read that row and fall back to Settings'
 * defaults. system_prompt joins the chosen style's instruction with the custom instructions, and
 * family bundles the migration, the routes and the export.
 */
#include "personalize/personalize.h"

#include "auth/accounts.h"
#include "core/log.h"
#include "http/response.h"
#include "store/store.h"

namespace ruvo::server::personalize {

namespace {

constexpr size_t k_max_instructions = 8000;

// One row per user, removed with the user by the cascade. updated_at is rewritten by each save.
constexpr store::Migration k_migrations[] = {
    {"001_personalize", R"sql(
CREATE TABLE personalize (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  custom_instructions TEXT NOT NULL DEFAULT '',
  style TEXT NOT NULL DEFAULT 'normal',
  updated_at INTEGER NOT NULL
);
)sql"},
};

// The reply also lists every style's id and label, the same list known_style checks against.
nlohmann::json settings_json(const Settings& s) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& st : styles()) {
    list.push_back({{"id", st.id}, {"label", st.label}});
  }
  return {{"custom_instructions", s.custom_instructions}, {"style", s.style}, {"styles", list}};
}

bool known_style(std::string_view id) {
  for (const auto& st : styles()) {
    if (st.id == id) {
      return true;
    }
  }
  return false;
}

void register_routes(http::Router& r, Services& s) {
  r.get("/personalize", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    http::send_json(ctx.res, settings_json(load(s, user->id)));
  });
  r.put("/personalize", [&s](http::Context& ctx) {
    auto user = auth::current_user(ctx, s);
    if (!user) {
      return;
    }
    auto body = http::json_body(ctx);
    if (!body) {
      return;
    }
    Settings current = load(s, user->id);
    http::FieldReader f(*body);
    // A field left out keeps its saved value.
    Settings next;
    next.custom_instructions =
        f.optional_text("custom_instructions", current.custom_instructions, k_max_instructions);
    // Style is capped at 40 here and must then match a styles() id exactly, so "Formal" with a
    // capital gets a 400.
    next.style = f.optional_text("style", current.style, 40);
    if (f.fail_if_invalid(ctx.res)) {
      return;
    }
    if (!known_style(next.style)) {
      return http::send_error(ctx.res, 400, "Unknown response style \"" + next.style + "\".");
    }
    // The first save inserts the row, and each later save overwrites both fields and the time
    // under the same user_id.
    auto w = s.store.exec(
        "INSERT INTO personalize (user_id, custom_instructions, style, updated_at) "
        "VALUES (?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET "
        "custom_instructions = excluded.custom_instructions, style = excluded.style, "
        "updated_at = excluded.updated_at",
        {user->id, next.custom_instructions, next.style, store::now_seconds()});
    if (!w) {
      log_line("personalize: " + w.error());
      return http::send_error(ctx.res, 500, "Your preferences could not be saved. Try again.");
    }
    // Sends back the merged settings without reading the row again.
    http::send_json(ctx.res, settings_json(next));
  });
}

}  // namespace

const std::vector<Style>& styles() {
  static const std::vector<Style> k_styles = {
      {"normal", "Normal", ""},
      {"conciso", "Conciso",
       "Answer briefly: the essential facts first, no preamble, short paragraphs or lists."},
      {"explicativo", "Explicativo",
       "Explain step by step, define terms the reader may not know, and give an example."},
      {"formal", "Formal",
       "Use a formal, professional register: complete sentences, no slang, no emoji."},
      {"cercano", "Cercano",
       "Use a warm, friendly and informal tone, as if talking to a colleague."},
  };
  return k_styles;
}

Settings load(Services& s, std::int64_t user_id) {
  Settings out;
  auto rows = s.store.query(
      "SELECT custom_instructions, style FROM personalize WHERE user_id = ?", {user_id});
  // A failed query and a user who never saved both give the defaults: "normal" and no
  // instructions.
  if (rows && !rows.value().empty()) {
    out.custom_instructions = rows.value()[0].text(0);
    out.style = rows.value()[0].text(1);
  }
  return out;
}

std::string system_prompt(const Settings& settings) {
  std::string out;
  for (const auto& st : styles()) {
    // A saved style missing from styles(), or "normal" with its empty instruction, adds no text.
    if (st.id == settings.style && !st.instruction.empty()) {
      out += std::string(st.instruction);
    }
  }
  if (!settings.custom_instructions.empty()) {
    if (!out.empty()) {
      out += "\n\n";
    }
    // With style "conciso" and instructions "Soy médico", the result is the conciso sentence, a
    // blank line, this heading and then "Soy médico". With "normal", the heading starts the text.
    out += "What the user wants you to know about them and how to answer:\n" +
           settings.custom_instructions;
  }
  return out;
}

namespace {
// The export holds only the saved values, not the styles list the routes add.
nlohmann::json export_settings(Services& s, std::int64_t user_id) {
  auto settings = load(s, user_id);
  return {{"personalize",
           {{"custom_instructions", settings.custom_instructions}, {"style", settings.style}}}};
}
}  // namespace

Family family() {
  return Family{"personalize", k_migrations, register_routes, export_settings};
}

}  // namespace ruvo::server::personalize
