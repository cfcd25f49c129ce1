#pragma once
// What every API family receives when it registers its routes. Families keep their own
// state in their own folders; add a member here only for something several families share.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config.h"

namespace ruvo::server {

namespace store {
class Store;
}
namespace mail {
class Mailer;
}
namespace model {
class Registry;
}
namespace agent {
struct Runtime;
}

struct Services;
/// A family's part of a user's data export: an object whose keys join the document.
using ExportHook = nlohmann::json (*)(Services&, std::int64_t user_id);

struct Services {
  /// Settings; `config.port` is the bound port (also when RUVO_PORT=0 picked one).
  const Config& config;
  store::Store& store;
  mail::Mailer& mailer;
  /// Names of the registered API families, in order (what /health lists).
  std::vector<std::string> families = {};
  /// Time for every expiry rule.
  const Clock& clock = Clock::system();
  /// Every family's export hook, in family order.
  std::vector<ExportHook> exports = {};
  /// The model providers, built once from the same environment as `config`.
  model::Registry* models = nullptr;
  /// The environment `config` was read from (nullptr: read the process's own when needed).
  const Environment* environment = nullptr;
  /// The code agent's workspace, change log, approvals and run slots, shared by the
  /// workspace and agent families (made by the first of them to register).
  std::shared_ptr<agent::Runtime> code_agent = nullptr;
};

}  // namespace ruvo::server
