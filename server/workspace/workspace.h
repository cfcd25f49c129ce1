#pragma once
// The workspace family: which folder the code agent works in, its entries and file previews.
// Only programs of the server's own OS user may call it (no token: the page sends none here).
#include "core/family.h"

namespace ruvo::server::workspace {

Family family();

}  // namespace ruvo::server::workspace
