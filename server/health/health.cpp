/*
 * Serves a public GET /health whose JSON is built once, at registration, from the compiled-in
 * version and the family names already in Services. The string is copied into the handler, so
 * names added to Services later do not show up in the reply.
 */
#include "health/health.h"

#include "http/response.h"

namespace ruvo::server::health {

namespace {
void register_routes(http::Router& r, Services& s) {
  // Built once: the reply never changes while the process runs.
  const std::string body = nlohmann::json{
      {"status", "ok"},
      {"name", "ruvo-backend"},
      {"version", RUVO_VERSION},
      {"edition", "local"},
      {"families", s.families},
      {"listening", {"127.0.0.1", "::1"}},
      {"note", "The local ruvo server; it answers on this machine only."},
  }.dump();
  r.get(
      "/health",
      [body](http::Context& ctx) {
        ctx.res.status = 200;
        ctx.res.set_content(body, "application/json");
      },
      {.auth = http::Auth::Public});
}
}  // namespace

// No migrations: this family has no tables.
Family family() { return Family{"health", {}, register_routes}; }

}  // namespace ruvo::server::health
