/*
 * Measures nesting with one character scan and refuses deep text before nlohmann parses it.
 * Strings are tracked with escapes, so brackets inside them do not count.
 */
#include "http/json.h"

namespace ruvo::server::http {

// Example: ["[[",{}] has depth 2, since the quoted brackets are skipped. Closers at depth 0 are
// ignored. The scan returns limit+1 as soon as the limit is passed.
int json_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit) {
          return deepest;
        }
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

nlohmann::json parse_json(std::string_view text, JsonProblem& problem) {
  if (json_depth(text) > k_max_json_depth) {
    problem = JsonProblem::TooDeep;
    return nullptr;
  }
  // No callback and exceptions off: a syntax error gives a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    problem = JsonProblem::Invalid;
    return nullptr;
  }
  problem = JsonProblem::None;
  return parsed;
}

}  // namespace ruvo::server::http
