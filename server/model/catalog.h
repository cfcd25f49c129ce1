#pragma once
// The models the server offers (/models). Providers add their entries here; the built-in
// offline model is always present so the app works with nothing configured.
#include <string>
#include <vector>

#include "core/family.h"

namespace ruvo::server::model {

struct ModelInfo {
  std::string id;
  std::string label;
  std::string description;
  bool available = true;  // `disponible` on the wire
};

/// Identifier of the built-in offline model.
inline constexpr const char* k_offline_model_id = "ruvo-offline";

/// Every model this server can answer with, the default first.
std::vector<ModelInfo> list_models(const Services& services);

/// The identifier the page should preselect.
std::string default_model(const Services& services);

Family family();

}  // namespace ruvo::server::model
