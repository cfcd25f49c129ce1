/*
 * Serves the knowledge routes: listing, uploading and removing documents, either in a user's own
 * knowledge base or in a project's files, plus the public source pages. Every document route
 * builds a Scope from a user id and a project id, with empty braces for the personal base, and
 * passes it to the same upload, send_list and remove helpers, so both kinds of document share one
 * code path. Project routes first resolve the project with find_visible and then scope by the
 * project's user_id rather than the caller's. One ExtractRunner is made at registration and shared
 * by both upload routes. family() bundles the migrations, this registration and the export hook.
 */
#include "knowledge/knowledge.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "http/response.h"
#include "knowledge/documents.h"
#include "knowledge/extract_runner.h"
#include "knowledge/ingest.h"
#include "knowledge/sources.h"
#include "projects/projects.h"
#include "sessions/share.h"
#include "store/store.h"

namespace ruvo::server::knowledge {
namespace {

using nlohmann::json;

// The form around the file may add a little to the body.
constexpr size_t k_upload_body = k_max_upload + 64 * 1024;

// Any Accept-Language that begins with "en" picks English, because rfind at position 0 is a prefix
// test; "en-GB,es;q=0.8" gives English. Anything else gives Spanish, including a missing header
// and "es,en", because only the start of the header is examined.
Language language_of(const http::Context& ctx) {
  std::string accept = ctx.req.get_header_value("Accept-Language");
  return accept.rfind("en", 0) == 0 ? Language::english : Language::spanish;
}

// Both the list and the upload reply use this shape, so documents look the same in each;
// export_documents builds its own smaller object instead.
json document_json(const DocumentInfo& d) {
  return {{"id", d.id},
          {"name", d.name},
          {"size", d.size},
          {"fragments", d.fragments},
          {"created_at", d.created_at}};
}

// One upload into `scope`: 201 with the document and "chunks_added", or one sentence.
void upload(http::Context& ctx, ExtractRunner& runner, store::Store& store, const Scope& scope) {
  // A missing form field is rejected before the language is read, so this message is always
  // English.
  const http::UploadedFile* file = ctx.file("file");
  if (file == nullptr) {
    return http::send_error(ctx.res, 400, "Choose a file to upload (form field \"file\").");
  }
  Language lang = language_of(ctx);
  // The route's max_body already caps the request, but it allows 64 KiB of form overhead above
  // k_max_upload. A file slightly over the limit can therefore still arrive, and it is refused
  // here with 413 and the localized too_large sentence.
  if (file->size > k_max_upload) {
    return http::send_error(ctx.res, 413, failure_sentence(extract::Failure::too_large, lang));
  }
  // The upload is already in a file at file->path, and all of it is read into memory, which after
  // the check above is at most k_max_upload bytes. A short read fails the stream and gives 500.
  std::string data(file->size, '\0');
  {
    std::ifstream in(file->path, std::ios::binary);
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) {
      return http::send_error(ctx.res, 500, "The uploaded file could not be read.");
    }
  }
  // Extraction failures and store errors come back separately and are checked in that order; the
  // time stamp comes from store::now_seconds.
  Ingested done = ingest_document(runner, store, scope, file->filename, data, store::now_seconds());
  if (done.failure != extract::Failure::none) {
    return http::send_error(ctx.res, failure_status(done.failure),
                            failure_sentence(done.failure, lang));
  }
  // The store's own error text goes only to the log, and the client gets a generic sentence.
  if (!done.store_error.empty()) {
    log_line("document not stored: " + done.store_error);
    return http::send_error(ctx.res, 500, "The document could not be saved. Please try again.");
  }
  json out = document_json(done.document);
  // chunks_added repeats the fragment count under a second key of the same reply.
  out["chunks_added"] = done.document.fragments;
  http::send_json(ctx.res, out, 201);
}

void send_list(http::Context& ctx, store::Store& store, const Scope& scope) {
  auto docs = list_documents(store, scope);
  // A store error gives 500, while a scope with no documents gives an empty JSON array rather than
  // an error.
  if (!docs) {
    return http::send_error(ctx.res, 500, "The documents could not be read.");
  }
  json list = json::array();
  for (const auto& d : docs.value()) {
    list.push_back(document_json(d));
  }
  http::send_json(ctx.res, list);
}

void remove(http::Context& ctx, store::Store& store, const Scope& scope, const std::string& id) {
  // The result has three outcomes: an error gives 500, a false value gives 404, and true means the
  // document was removed. Because the scope includes the project id, the same id asked for under
  // another project is checked against that project's scope.
  auto gone = remove_document(store, scope, id);
  if (!gone) {
    return http::send_error(ctx.res, 500, "The document could not be removed.");
  }
  if (!gone.value()) {
    return http::send_error(ctx.res, 404, "This document does not exist.");
  }
  http::send_json(ctx.res, {{"ok", true}});
}

void project_not_found(http::Context& ctx) {
  http::send_error(ctx.res, 404, "This project does not exist.");
}

// Source pages are opened in a browser, so their 404 is a small HTML page rather than the JSON
// error the other routes send.
void source_not_found(http::Context& ctx) {
  ctx.res.status = 404;
  ctx.res.set_content(
      "<!doctype html><html lang=\"es\"><meta charset=\"utf-8\"><title>ruvo</title>"
      "<meta name=\"robots\" content=\"noindex\">"
      "<p>Esta fuente ya no existe.</p></html>",
      "text/html; charset=utf-8");
}

void register_routes(http::Router& r, Services& s) {
  // Shared by both upload routes: at most two extractions at once in the whole server.
  auto runner =
      std::make_shared<ExtractRunner>(ExtractRunnerOptions{.program = default_extract_program()});
  // Only the two upload routes take upload bodies, capped at k_upload_body; the other routes keep
  // the router's default options.
  const http::RouteOptions uploads{.body = http::BodyKind::Upload, .max_body = k_upload_body};

  // Personal routes scope by the caller's own id with an empty project id.
  r.get("/knowledge", [&s](http::Context& ctx) { send_list(ctx, s.store, {ctx.user_id, {}}); });

  r.post(
      "/knowledge/upload",
      [&s, runner](http::Context& ctx) {
        upload(ctx, *runner, s.store, {ctx.user_id, {}});
      },
      uploads);

  r.del("/knowledge/{id}", [&s](http::Context& ctx) {
    remove(ctx, s.store, {ctx.user_id, {}}, ctx.param("id"));
  });

  r.get("/projects/{id}/files", [&s](http::Context& ctx) {
    // A project that does not exist and one the caller may not see both give the same 404. The
    // scope then uses project->user_id, so the files listed are the project owner's rows.
    auto project = projects::find_visible(s.store, ctx.user_id, ctx.param("id"));
    if (!project) {
      return project_not_found(ctx);
    }
    send_list(ctx, s.store, {project->user_id, project->id});
  });

  r.post(
      "/projects/{id}/files",
      [&s, runner](http::Context& ctx) {
        // An upload into a visible project is stored under the project owner's id, the same scope
        // the list route reads.
        auto project = projects::find_visible(s.store, ctx.user_id, ctx.param("id"));
        if (!project) {
          return project_not_found(ctx);
        }
        upload(ctx, *runner, s.store, {project->user_id, project->id});
      },
      uploads);

  // The file must belong to the project in the path.
  r.del("/projects/{id}/files/{fid}", [&s](http::Context& ctx) {
    auto project = projects::find_visible(s.store, ctx.user_id, ctx.param("id"));
    if (!project) {
      return project_not_found(ctx);
    }
    remove(ctx, s.store, {project->user_id, project->id}, ctx.param("fid"));
  });

  // Public like a shared conversation: the address is the secret.
  r.get("/sources/{id}",
        [&s](http::Context& ctx) {
          // The headers are set before the page is read, so the 500 and 404 answers carry them as
          // well. k_share_csp is the policy the shared-conversation page uses.
          ctx.res.set_header("Content-Security-Policy", sessions::k_share_csp);
          ctx.res.set_header("X-Content-Type-Options", "nosniff");
          ctx.res.set_header("Referrer-Policy", "no-referrer");
          ctx.res.set_header("Cache-Control", "no-store");
          ctx.res.set_header("X-Robots-Tag", "noindex");
          // There are three outcomes: an error is logged and answered with plain-text 500, an
          // empty optional gives the HTML 404, and a view is rendered by source_html.
          auto view = read_source(s.store, ctx.param("id"));
          if (!view) {
            log_line("source page not read: " + view.error());
            ctx.res.status = 500;
            ctx.res.set_content("The page could not be read.", "text/plain; charset=utf-8");
            return;
          }
          if (!view.value()) {
            return source_not_found(ctx);
          }
          ctx.res.set_content(source_html(*view.value()), "text/html; charset=utf-8");
        },
        {.auth = http::Auth::Public});
}

// Names only: the text of the documents stays out of the export.
json export_documents(Services& s, std::int64_t user_id) {
  json list = json::array();
  // A store error is not reported here; the export then carries an empty list under "knowledge".
  if (auto docs = list_documents(s.store, {user_id, {}})) {
    for (const auto& d : docs.value()) {
      list.push_back({{"name", d.name}, {"fragments", d.fragments}});
    }
  }
  return {{"knowledge", list}};
}

}  // namespace

// main migrates every family's tables before it registers any family's routes, so routes run
// against migrated tables.
Family family() { return Family{"knowledge", migrations(), register_routes, export_documents}; }

}  // namespace ruvo::server::knowledge
