#pragma once
// The set of providers the server answers with: the offline model always, and an
// OpenAI-compatible service when RUVO_LLM_URL names one.
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/services.h"
#include "model/provider.h"

namespace ruvo::server::model {

struct ModelList {
  std::vector<ModelInfo> models;
  std::string default_id;
};

class Registry {
 public:
  /// Reads RUVO_LLM_URL / RUVO_LLM_KEY, and RUVO_OFFLINE_PACE_MS (pause between offline
  /// pieces, default 20; tests set it lower or higher).
  static std::unique_ptr<Registry> from_environment(const Environment& env);
  Registry(std::vector<std::unique_ptr<Provider>> providers);

  /// Every model; the default is the first remote one, else the offline model.
  ModelList list();
  /// The provider serving `model`, or the default one when `model` is empty or unknown.
  /// Sets `chosen` to the identifier actually used.
  Provider& pick(const std::string& model, std::string& chosen);
  /// The provider serving `model`; the default one when `model` is empty. A model that no
  /// provider serves right now is an error naming it, never a silent switch to another.
  Result<Provider*> choose(const std::string& model, std::string& chosen);
  /// The label of a model identifier ("ruvo" when unknown).
  std::string label_of(const std::string& model);

 private:
  std::vector<std::unique_ptr<Provider>> m_providers;  // remote first, offline last
};

/// The registry of a server: the one in Services, else (tools and tests that built Services
/// without one) an offline-only registry.
Registry& registry_of(const Services& services);

}  // namespace ruvo::server::model
