#pragma once
// The workspace family's JSON, in the field names the page reads.
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "workspace/confined.h"
#include "workspace/state.h"

namespace ruvo::server::workspace {

nlohmann::json state_json(const StateView& state);
nlohmann::json entries_json(const std::vector<Entry>& entries);
nlohmann::json preview_json(std::string_view path, const std::string& content);

/// The HTTP status for a file error: 400, 403, 404, 503 or 500.
int status_of(FsErrorKind kind);

}  // namespace ruvo::server::workspace
