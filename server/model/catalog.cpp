#include "model/catalog.h"

#include "http/response.h"

namespace ruvo::server::model {

std::vector<ModelInfo> list_models(const Services&) {
  return {ModelInfo{k_offline_model_id, "ruvo offline",
                    "Built-in offline model: deterministic replies for demos and tests. It is "
                    "not a real language model.",
                    true}};
}

std::string default_model(const Services& services) {
  auto models = list_models(services);
  return models.empty() ? std::string(k_offline_model_id) : models.front().id;
}

namespace {
void register_routes(http::Router& r, Services& s) {
  r.get("/models", [&s](http::Context& ctx) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : list_models(s)) {
      list.push_back({{"id", m.id},
                      {"label", m.label},
                      {"description", m.description},
                      {"disponible", m.available}});
    }
    http::send_json(ctx.res, {{"models", list}, {"default", default_model(s)}});
  });
}
}  // namespace

Family family() { return Family{"model", {}, register_routes}; }

}  // namespace ruvo::server::model
