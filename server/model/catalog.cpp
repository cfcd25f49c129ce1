/*
 * Publishes the registry's model list. list_models and default_model give it to other code, and
 * GET /models returns it to any caller, signed in or not.
 */
#include "model/catalog.h"

#include "http/response.h"
#include "model/registry.h"

namespace ruvo::server::model {

std::vector<ModelInfo> list_models(const Services& s) { return registry_of(s).list().models; }

std::string default_model(const Services& s) { return registry_of(s).list().default_id; }

namespace {
void register_routes(http::Router& r, Services& s) {
  r.get("/models", [&s](http::Context& ctx) {
    ModelList l = registry_of(s).list();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : l.models) {
      list.push_back({{"id", m.id},
                      {"label", m.label},
                      {"description", m.description},
                      {"disponible", m.available}});
    }
    http::send_json(ctx.res, {{"models", list}, {"default", l.default_id}});
  }, {.auth = http::Auth::Public});
}
}  // namespace

// This family has no migrations and no export, only the route.
Family family() { return Family{"model", {}, register_routes}; }

}  // namespace ruvo::server::model
