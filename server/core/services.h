#pragma once
// What every API family receives when it registers its routes. Families keep their own
// state in their own folders; add a member here only for something several families share.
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

struct Services {
  /// Settings; `config.port` is the bound port (also when RUVO_PORT=0 picked one).
  const Config& config;
  store::Store& store;
  mail::Mailer& mailer;
  /// Names of the registered API families, in order (what /health lists).
  std::vector<std::string> families = {};
  /// Time for every expiry rule.
  const Clock& clock = Clock::system();
};

}  // namespace ruvo::server
