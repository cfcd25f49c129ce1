#include "families/families.h"

#include "artifacts/artifacts.h"
#include "auth/accounts.h"
#include "documents/documents.h"
#include "health/health.h"
#include "media/media.h"
#include "model/catalog.h"
#include "personalize/personalize.h"
#include "sessions/sessions.h"

namespace ruvo::server {

std::vector<Family> all_families() {
  return {
      auth::family(), personalize::family(), model::family(), health::family(), sessions::family(),
      documents::family(),
      artifacts::family(),
      media::family(),
  };
}

}  // namespace ruvo::server
