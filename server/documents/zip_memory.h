#pragma once
// A ZIP archive assembled in memory with libzip: no file on disk, nothing to clean up.
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ruvo::server::documents {

/// Entries in the order given (office packages want "[Content_Types].xml" first); each is
/// deflated. Returns the archive's bytes.
Result<std::string> zip_in_memory(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace ruvo::server::documents
