#pragma once
// The one JSON parser of the server: every request body and every imported file goes
// through it. It refuses text nested deeper than a fixed limit before the parser sees it,
// because deep values are copied and destroyed recursively and 100,000 "[" would end the
// process on its stack.
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.h"

namespace ruvo::server::http {

/// Deepest nesting of arrays and objects that any JSON input may have.
inline constexpr int k_max_json_depth = 64;

/// How a JSON text was refused.
enum class JsonProblem { None, Invalid, TooDeep };

/// Nesting depth of `text` as JSON sees it (brackets inside strings do not count); stops
/// counting once `limit` is passed. Linear and allocation-free.
int json_depth(std::string_view text, int limit = k_max_json_depth);

/// Parses `text`; `problem` tells why nothing came back.
nlohmann::json parse_json(std::string_view text, JsonProblem& problem);

}  // namespace ruvo::server::http
