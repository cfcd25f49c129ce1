/*
 * Registers the HTTP routes of the workspace family on the router. The routes show, attach and
 * detach the workspace folder, list a folder and preview a file. Each route is local-only and
 * works through the single WorkspaceState held by the agent runtime. File routes ask that state
 * for the current folder on every request, so a connect or disconnect applies to the next request.
 * Errors map to HTTP statuses through status_of, and listings and previews are sent as prebuilt
 * JSON text.
 */
#include "workspace/workspace.h"

#include "agent/runtime.h"
#include "http/response.h"
#include "workspace/wire.h"

namespace ruvo::server::workspace {
namespace {

void send_fs_error(httplib::Response& res, const FsError& e) {
  http::send_error(res, status_of(e.kind), e.message);
}

// The lambdas capture `state` by reference, so the runtime's WorkspaceState must outlive the
// router.
void register_routes(http::Router& r, Services& s) {
  agent::Runtime& rt = agent::runtime_of(s);
  WorkspaceState& state = *rt.workspace;
  const http::RouteOptions local{.auth = http::Auth::Local};

  r.get(
      "/workspace",
      [&state](http::Context& ctx) { http::send_json(ctx.res, state_json(state.view())); }, local);

  r.post(
      "/workspace/connect",
      [&state](http::Context& ctx) {
        // When json_body fails it returns early without sending anything here.
        auto body = http::json_body(ctx);
        if (!body) {
          return;
        }
        http::FieldReader f(*body);
        // The path is read with a 4096-byte limit; invalid fields end the request through
        // fail_if_invalid.
        std::string path = f.text("path", 4096);
        if (f.fail_if_invalid(ctx.res)) {
          return;
        }
        if (auto done = state.connect(path); !done) {
          return send_fs_error(ctx.res, done.error());
        }
        http::send_json(ctx.res, state_json(state.view()));
      },
      local);

  r.post(
      "/workspace/disconnect",
      [&state](http::Context& ctx) {
        if (auto done = state.disconnect(); !done) {
          return send_fs_error(ctx.res, done.error());
        }
        http::send_json(ctx.res, state_json(state.view()));
      },
      local);

  r.get(
      "/files",
      [&state](http::Context& ctx) {
        auto folder = state.current();
        if (!folder) {
          return send_fs_error(ctx.res, folder.error());
        }
        // A missing "path" parameter gives an empty string, which lists the folder's root.
        auto entries = list(*folder.value(), ctx.req.get_param_value("path"));
        if (!entries) {
          return send_fs_error(ctx.res, entries.error());
        }
        ctx.res.set_content(entries_body(entries.value()), "application/json");
      },
      local);

  r.get(
      "/files/read",
      [&state](http::Context& ctx) {
        auto folder = state.current();
        if (!folder) {
          return send_fs_error(ctx.res, folder.error());
        }
        const std::string rel = ctx.req.get_param_value("path");
        auto content = read_preview(*folder.value(), rel);
        if (!content) {
          return send_fs_error(ctx.res, content.error());
        }
        // The requested path is echoed back as given, not normalised.
        ctx.res.set_content(preview_body(rel, content.value()), "application/json");
      },
      local);
}

}  // namespace

// The family has no second member of its own and registers its routes through register_routes.
Family family() { return Family{"workspace", {}, register_routes}; }

}  // namespace ruvo::server::workspace
