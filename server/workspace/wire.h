#pragma once
// The workspace family's JSON, in the field names the page reads.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/confined.h"
#include "workspace/state.h"

namespace ruvo::server::workspace {

nlohmann::json state_json(const StateView& state);
/// The listing and preview answers, serialised directly: a folder of 10,000 files or a 4 MB
/// preview would otherwise spend most of the request building and escaping a JSON tree.
std::string entries_body(const std::vector<Entry>& entries);
std::string preview_body(std::string_view path, std::string_view content);

/// Appends `s` as a JSON string (quotes included). Bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view s);

/// The HTTP status for a file error: 400, 403, 404, 503 or 500.
int status_of(FsErrorKind kind);

}  // namespace ruvo::server::workspace
