/*
 * Builds the list of every API family in one fixed order; callers that walk it, such as the
 * in-process test server, migrate and register the families in exactly this order.
 */
#include "families/families.h"

#include "agent/agent.h"
#include "artifacts/artifacts.h"
#include "auth/accounts.h"
#include "documents/documents.h"
#include "health/health.h"
#include "knowledge/knowledge.h"
#include "memory/memory.h"
#include "media/media.h"
#include "model/catalog.h"
#include "personalize/personalize.h"
#include "personas/personas.h"
#include "projects/projects.h"
#include "sessions/sessions.h"
#include "workspace/workspace.h"

namespace ruvo::server {

std::vector<Family> all_families() {
  // A fresh vector of Family values is built on every call, so callers can walk it twice (once to
  // migrate, once to register routes) without sharing state between the walks.
  return {
      auth::family(), personalize::family(), model::family(), health::family(), sessions::family(),
      projects::family(),
      personas::family(),
      memory::family(),
      knowledge::family(),
      workspace::family(),
      agent::family(),
      documents::family(),
      artifacts::family(),
      media::family(),
  };
}

}  // namespace ruvo::server
