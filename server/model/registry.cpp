/*
 * Builds the providers from the environment and chooses which one answers a model identifier.
 * from_environment pushes the remote provider first and the offline one last. pick and choose walk
 * that order asking serves(), while list and label_of gather every provider's models() on each
 * call. pick relies on the offline provider being at the back.
 */
#include "model/registry.h"

#include <charconv>

#include "model/offline.h"
#include "model/openai.h"

namespace ruvo::server::model {

std::unique_ptr<Registry> Registry::from_environment(const Environment& env) {
  std::vector<std::unique_ptr<Provider>> providers;
  auto get = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  if (std::string url = get("RUVO_LLM_URL"); !url.empty()) {
    providers.push_back(std::make_unique<OpenAiProvider>(url, get("RUVO_LLM_KEY")));
  }
  int pace = 20;
  if (std::string p = get("RUVO_OFFLINE_PACE_MS"); !p.empty()) {
    int v = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // A pace is kept only when the whole text parses as a number from 0 to 10000. Parsing stops
    // early on "15ms" and "-5" is below the range, so both keep the default of 20.
    if (ec == std::errc() && ptr == p.data() + p.size() && v >= 0 && v <= 10000) {
      pace = v;
    }
  }
  providers.push_back(std::make_unique<OfflineProvider>(std::chrono::milliseconds(pace)));
  return std::make_unique<Registry>(std::move(providers));
}

Registry::Registry(std::vector<std::unique_ptr<Provider>> providers)
    : m_providers(std::move(providers)) {}

ModelList Registry::list() {
  ModelList out;
  for (auto& p : m_providers) {
    for (auto& m : p->models()) {
      out.models.push_back(std::move(m));
    }
  }
  // The first model listed is the default. It is remote whenever the remote provider lists any,
  // because that provider was pushed first.
  out.default_id = out.models.empty() ? std::string(k_offline_model_id) : out.models.front().id;
  return out;
}

Provider& Registry::pick(const std::string& model, std::string& chosen) {
  if (!model.empty()) {
    for (auto& p : m_providers) {
      if (p->serves(model)) {
        chosen = model;
        return *p;
      }
    }
  }
  ModelList l = list();
  chosen = l.default_id;
  for (auto& p : m_providers) {
    if (p->serves(chosen)) {
      return *p;
    }
  }
  // Reached when no provider serves the default id. back() is the offline provider because
  // from_environment always pushes it last.
  chosen = std::string(k_offline_model_id);
  return *m_providers.back();
}

Result<Provider*> Registry::choose(const std::string& model, std::string& chosen) {
  if (model.empty()) {
    return &pick(model, chosen);
  }
  // Unlike pick, a named model that no provider serves ends in the error below, never in the
  // default.
  for (auto& p : m_providers) {
    if (p->serves(model)) {
      chosen = model;
      return p.get();
    }
  }
  return Error{"The model \"" + model + "\" is not available right now. Choose another model."};
}

Registry& registry_of(const Services& services) {
  if (services.models != nullptr) {
    return *services.models;
  }
  // Built once on first use from an empty environment, so it holds only the offline provider at
  // the default pace.
  static std::unique_ptr<Registry> offline = Registry::from_environment({});
  return *offline;
}

std::string Registry::label_of(const std::string& model) {
  for (auto& p : m_providers) {
    // Asks each provider for its models on every call, so this may reach a remote service. The
    // first matching id wins.
    for (auto& m : p->models()) {
      if (m.id == model) {
        return m.label;
      }
    }
  }
  return "ruvo";
}

}  // namespace ruvo::server::model
