#pragma once
// GET /health: a fixed, cheap reply that says the server is up (launcher checks, benchmarks).
#include "core/family.h"

namespace ruvo::server::health {

Family family();

}  // namespace ruvo::server::health
