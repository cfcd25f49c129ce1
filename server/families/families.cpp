#include "families/families.h"

#include "agent/agent.h"
#include "auth/accounts.h"
#include "health/health.h"
#include "model/catalog.h"
#include "personalize/personalize.h"
#include "sessions/sessions.h"
#include "workspace/workspace.h"

namespace ruvo::server {

std::vector<Family> all_families() {
  return {
      auth::family(), personalize::family(), model::family(), health::family(), sessions::family(),
      workspace::family(),
      agent::family(),
  };
}

}  // namespace ruvo::server
