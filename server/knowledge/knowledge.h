#pragma once
// The knowledge family: the user's knowledge base (/knowledge), each project's files
// (/projects/{id}/files: documents too, read by the same extractor) and the answers' source
// pages (/sources/{id}).
#include "core/family.h"

namespace ruvo::server::knowledge {

/// Largest file an upload may carry.
inline constexpr size_t k_max_upload = 25u * 1024 * 1024;

Family family();

}  // namespace ruvo::server::knowledge
