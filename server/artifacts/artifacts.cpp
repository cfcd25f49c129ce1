#include "artifacts/artifacts.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "artifacts/vendor_files.h"
#include "core/log.h"
#include "core/text.h"
#include "http/response.h"
#include "http/uncompressed.h"
#include "store/store.h"

namespace ruvo::server::artifacts {

namespace {

constexpr store::Migration k_migrations[] = {
    {"001_artifacts",
     "CREATE TABLE artifacts (id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES "
     "users(id) ON DELETE CASCADE, title TEXT NOT NULL, html TEXT NOT NULL, created_at INTEGER "
     "NOT NULL);"
     "CREATE INDEX artifacts_user ON artifacts(user_id);"},
};

constexpr size_t k_html_limit = 2 * 1024 * 1024;
constexpr size_t k_body_limit = 2 * k_html_limit + 64 * 1024;

// 128 random bits: the link is the only key to a published page.
std::string new_artifact_id() { return random_hex(16); }

void publish(http::Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  http::FieldReader f(*body);
  std::string title = f.text("title", 500);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  const auto* html = body->contains("html") ? &(*body)["html"] : nullptr;
  if (html == nullptr || !html->is_string()) {
    return http::send_error(ctx.res, 400, "The page to publish (html) is missing.");
  }
  if (html->get_ref<const std::string&>().size() > k_html_limit) {
    return http::send_error(ctx.res, 413, "The page is too large to publish (at most 2 MiB).");
  }
  std::string id = new_artifact_id();
  auto n = s.store.exec(
      "INSERT INTO artifacts (id, user_id, title, html, created_at) VALUES (?, ?, ?, ?, ?)",
      {id, ctx.user_id, title, html->get<std::string>(), store::now_seconds()});
  if (!n) {
    log_line("artifact not stored: " + n.error());
    return http::send_error(ctx.res, 500, "The artifact could not be published.");
  }
  http::send_json(ctx.res, {{"url", "/a/" + id}}, 201);
}

void show(http::Context& ctx, Services& s) {
  ctx.res.set_header("Content-Security-Policy", published_page_csp(s.config.port));
  ctx.res.set_header("Cache-Control", "no-store");
  auto rows = s.store.query("SELECT html FROM artifacts WHERE id = ?", {ctx.param("id")});
  if (!rows || rows.value().empty()) {
    ctx.res.status = rows ? 404 : 500;
    ctx.res.set_content(
        "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>ruvo</title>"
        "<p>Este artefacto no existe o ya no se publica.</p></html>",
        "text/html; charset=utf-8");
    return;
  }
  ctx.res.status = 200;
  http::send_uncompressed(ctx.res, rows.value()[0].text(0), "text/html; charset=utf-8");
}

// The preview frames of the app load this page and hand it the artifact with postMessage: a
// frame whose document came from srcdoc, blob: or data: would inherit the app's own policy,
// which (rightly) runs no inline script. Here the artifact runs under the published pages'
// policy, in a sandbox without this server's origin. The first message wins, whoever sent it
// (the sender is the app's window even for a frame in a window the app opened); whatever it
// holds runs without any privilege of this server or of the app.
constexpr const char* k_preview_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>ruvo</title></head><body><script>"
    "function take(e) {"
    " if (!e.data || e.data.type !== 'ruvo-preview' || typeof e.data.code !== 'string') return;"
    " removeEventListener('message', take);"
    " document.open(); document.write(e.data.code); document.close();"
    "}"
    "addEventListener('message', take);"
    "parent.postMessage({ type: 'ruvo-preview-ready' }, '*');"
    "</script></body></html>";

void serve_vendor(http::Context& ctx, const VendorFiles& files) {
  auto found = files.lookup(ctx.req.path);
  if (!found) {
    return http::send_error(ctx.res, 404, "This library file does not exist.");
  }
  std::ifstream in(found->file, std::ios::binary);
  if (!in) {
    return http::send_error(ctx.res, 404, "This library file does not exist.");
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : found->headers) {
    if (name == "Content-Type") {
      content_type = value;
    } else if (name != "Access-Control-Allow-Origin" && name != "X-Content-Type-Options") {
      // The guard sends these two already.
      ctx.res.set_header(name, value);
    }
  }
  http::send_uncompressed(ctx.res, std::move(buf).str(), content_type);
}

nlohmann::json export_artifacts(Services& s, std::int64_t user_id) {
  nlohmann::json list = nlohmann::json::array();
  auto rows = s.store.query(
      "SELECT id, title, html, created_at FROM artifacts WHERE user_id = ? ORDER BY created_at",
      {user_id});
  if (rows) {
    for (const auto& r : rows.value()) {
      list.push_back({{"id", r.text(0)},
                      {"title", r.text(1)},
                      {"html", r.text(2)},
                      {"created_at", r.integer(3)}});
    }
  }
  return {{"artifacts", list}};
}

void register_routes(http::Router& r, Services& s) {
  r.post("/artifacts", [&s](http::Context& ctx) { publish(ctx, s); }, {.max_body = k_body_limit});
  r.get("/a/{id}", [&s](http::Context& ctx) { show(ctx, s); }, {.auth = http::Auth::Public});
  r.get("/preview",
        [&s](http::Context& ctx) {
          ctx.res.set_header("Content-Security-Policy", preview_page_csp(s.config.port));
          ctx.res.set_header("Cache-Control", "no-cache");
          ctx.res.set_content(k_preview_page, "text/html; charset=utf-8");
        },
        {.auth = http::Auth::Public});
  auto files = std::make_shared<VendorFiles>(s.config.vendor_dir);
  if (files->root().empty()) {
    log_line("preview libraries not found in " + s.config.vendor_dir.string() +
             " (set RUVO_VENDOR_DIR): artifact previews will not render");
  }
  r.get("/vendor/{path...}", [files](http::Context& ctx) { serve_vendor(ctx, *files); },
        {.auth = http::Auth::Public, .cors = http::Cors::AnyOrigin});
}

}  // namespace

namespace {
std::string artifact_policy(int port) {
  // 'unsafe-eval': the component page compiles its source in the page (Babel standalone).
  return "sandbox allow-scripts allow-popups; default-src 'none'; script-src 'unsafe-inline' "
         "'unsafe-eval' http://localhost:" +
         std::to_string(port) +
         "/vendor/; style-src 'unsafe-inline'; img-src data: blob:; connect-src 'none'; "
         "form-action 'none'; base-uri 'none'";
}
}  // namespace

std::string published_page_csp(int port) {
  return artifact_policy(port) + "; frame-ancestors 'none'";
}

// Any page may frame the preview: what runs in it is what that page posts, in a sandbox
// without this server's origin, so framing gains it nothing it could not do itself.
std::string preview_page_csp(int port) { return artifact_policy(port); }

Family family() { return Family{"artifacts", k_migrations, register_routes, export_artifacts}; }

}  // namespace ruvo::server::artifacts
