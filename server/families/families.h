#pragma once
// Every API family of ruvo-backend, in dependency order (tables of later families refer to
// earlier ones). A new family adds one line in families.cpp.
#include <vector>

#include "core/family.h"

namespace ruvo::server {

std::vector<Family> all_families();

}  // namespace ruvo::server
