/*
 * Writes JSON and text replies and turns a request body into a JSON object. Each refusal sets a
 * 4xx status and a sentence. FieldReader reads typed fields from that object. Nested readers made
 * by object() and objects() share the parent's error string and extend its name prefix, so only
 * the first failure in the whole body is kept. Once the reader is failed, further reads return
 * fallbacks without checking. A handler finishes with fail_if_invalid.
 */
#include "http/response.h"

#include "http/json.h"

namespace ruvo::server::http {

// Compact output with no indentation.
void send_json(httplib::Response& res, const nlohmann::json& body, int status) {
  res.status = status;
  // Replace invalid UTF-8 rather than throw: a stored byte string must never break a reply.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(std::string(message), "text/plain; charset=utf-8");
}

// Checks run in order: content type, depth, syntax, then object shape. Each failure writes its own
// reply and returns nullopt.
std::optional<nlohmann::json> json_body(Context& ctx) {
  const auto& req = ctx.req;
  std::string type = req.get_header_value("Content-Type");
  // Requiring the JSON type keeps plain cross-site form posts out (they cannot set it
  // without a preflight, which the origin allowlist answers).
  if (type.rfind("application/json", 0) != 0) {
    send_error(ctx.res, 415, "Send the request body as JSON (Content-Type: application/json).");
    return std::nullopt;
  }
  JsonProblem problem = JsonProblem::None;
  auto parsed = parse_json(ctx.body, problem);
  if (problem == JsonProblem::TooDeep) {
    send_error(ctx.res, 400,
               "The request body is nested too deeply (at most " +
                   std::to_string(k_max_json_depth) + " levels).");
    return std::nullopt;
  }
  if (problem != JsonProblem::None) {
    send_error(ctx.res, 400, "The request body is not valid JSON.");
    return std::nullopt;
  }
  if (!parsed.is_object()) {
    send_error(ctx.res, 400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  return parsed;
}

namespace {
// A static empty object that a reader of a missing or invalid sub-object can refer to for as long
// as it lives.
const nlohmann::json& empty_object() {
  static const nlohmann::json k_empty = nlohmann::json::object();
  return k_empty;
}
}  // namespace

// Only the first failure is written. Example: prefix "files[2]." and name "data" give "The field
// "files[2].data" is required."
void FieldReader::fail(std::string_view name, const std::string& what) {
  if (m_error->empty()) {
    *m_error = "The field \"" + m_prefix + std::string(name) + "\" " + what;
  }
}

const nlohmann::json* FieldReader::field(std::string_view name) const {
  if (!m_obj.is_object()) {
    return nullptr;
  }
  auto it = m_obj.find(name);
  // A JSON null counts as absent: optional readers return their fallback, and text() reports the
  // field as required.
  return it == m_obj.end() || it->is_null() ? nullptr : &*it;
}

bool FieldReader::has(std::string_view name) const { return field(name) != nullptr; }

std::string FieldReader::text(std::string_view name, size_t max_len) {
  if (!ok()) {
    return {};
  }
  const auto* v = field(name);
  if (v == nullptr) {
    fail(name, "is required.");
    return {};
  }
  if (!v->is_string()) {
    fail(name, "must be text.");
    return {};
  }
  const auto& s = v->get_ref<const std::string&>();
  // Length is the byte size of the std::string.
  if (s.size() > max_len) {
    fail(name, "is too long (at most " + std::to_string(max_len) + " characters).");
    return {};
  }
  return s;
}

std::string FieldReader::optional_text(std::string_view name, std::string fallback,
                                       size_t max_len) {
  if (!ok() || !has(name)) {
    return fallback;
  }
  return text(name, max_len);
}

std::optional<std::string> FieldReader::maybe_text(std::string_view name, size_t max_len,
                                                   std::string_view problem) {
  // Absent or null gives nullopt with no error.
  const auto* v = ok() ? field(name) : nullptr;
  if (v == nullptr) {
    return std::nullopt;
  }
  if (!v->is_string() || v->get_ref<const std::string&>().size() > max_len) {
    // A non-empty problem sentence replaces the field-specific message.
    if (!problem.empty()) {
      refuse(std::string(problem));
    } else if (!v->is_string()) {
      fail(name, "must be text.");
    } else {
      fail(name, "is too long (at most " + std::to_string(max_len) + " characters).");
    }
    return std::nullopt;
  }
  return v->get<std::string>();
}

// Every failure returns min, so a caller that keeps going still holds an in-range value.
std::int64_t FieldReader::integer(std::string_view name, std::int64_t min, std::int64_t max) {
  if (!ok()) {
    return min;
  }
  const auto* v = field(name);
  if (v == nullptr) {
    fail(name, "is required.");
    return min;
  }
  // Unsigned values above the signed range and fractions are not whole numbers here.
  if (!v->is_number_integer() ||
      (v->is_number_unsigned() &&
       v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    fail(name, "must be a whole number.");
    return min;
  }
  auto n = v->get<std::int64_t>();
  if (n < min || n > max) {
    fail(name, "must be between " + std::to_string(min) + " and " + std::to_string(max) + ".");
    return min;
  }
  return n;
}

std::int64_t FieldReader::optional_integer(std::string_view name, std::int64_t fallback,
                                           std::int64_t min, std::int64_t max) {
  if (!ok() || !has(name)) {
    return fallback;
  }
  return integer(name, min, max);
}

bool FieldReader::boolean(std::string_view name) {
  if (!ok()) {
    return false;
  }
  const auto* v = field(name);
  if (v == nullptr) {
    fail(name, "is required.");
    return false;
  }
  if (!v->is_boolean()) {
    fail(name, "must be true or false.");
    return false;
  }
  return v->get<bool>();
}

std::optional<bool> FieldReader::optional_boolean(std::string_view name) {
  if (!ok() || !has(name)) {
    return std::nullopt;
  }
  bool b = boolean(name);
  // A present but non-boolean value gives nullopt, with the error already recorded.
  return ok() ? std::optional<bool>(b) : std::nullopt;
}

std::vector<std::string> FieldReader::text_list(std::string_view name, size_t max_items,
                                                size_t max_len) {
  std::vector<std::string> out;
  const auto* v = ok() ? field(name) : nullptr;
  // A missing list is an empty result, not an error.
  if (v == nullptr) {
    return out;
  }
  if (!v->is_array()) {
    fail(name, "must be a list of texts.");
    return out;
  }
  if (v->size() > max_items) {
    fail(name, "has too many entries (at most " + std::to_string(max_items) + ").");
    return out;
  }
  for (const auto& item : *v) {
    if (!item.is_string() || item.get_ref<const std::string&>().size() > max_len) {
      fail(name, "must be a list of texts of at most " + std::to_string(max_len) + " characters.");
      // One bad item empties the whole result.
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The prefix is built before the checks, so children of a missing optional object still read over
// an empty object and report their fields as absent.
FieldReader FieldReader::object(std::string_view name, bool required) {
  const auto* v = ok() ? field(name) : nullptr;
  std::string prefix = m_prefix + std::string(name) + ".";
  if (v == nullptr || !v->is_object()) {
    if (v != nullptr) {
      fail(name, "must be an object.");
    } else if (required && ok()) {
      fail(name, "is required.");
    }
    return FieldReader(empty_object(), m_error, std::move(prefix));
  }
  return FieldReader(*v, m_error, std::move(prefix));
}

std::vector<FieldReader> FieldReader::objects(std::string_view name, size_t max_items) {
  std::vector<FieldReader> out;
  const auto* v = ok() ? field(name) : nullptr;
  if (v == nullptr) {
    return out;
  }
  if (!v->is_array()) {
    fail(name, "must be a list.");
    return out;
  }
  if (v->size() > max_items) {
    fail(name, "has too many entries (at most " + std::to_string(max_items) + ").");
    return out;
  }
  for (size_t i = 0; i < v->size(); ++i) {
    const auto& item = (*v)[i];
    if (!item.is_object()) {
      fail(name, "must be a list of objects.");
      return {};
    }
    // Each child's prefix carries its index, e.g. "files[0].".
    out.push_back(
        FieldReader(item, m_error, m_prefix + std::string(name) + "[" + std::to_string(i) + "]."));
  }
  return out;
}

// Stores the sentence verbatim, and the first failure wins as in fail().
void FieldReader::refuse(std::string sentence) {
  if (m_error->empty()) {
    *m_error = std::move(sentence);
  }
}

// True means a 400 carrying the first error has been written and the handler should return.
bool FieldReader::fail_if_invalid(httplib::Response& res) const {
  if (ok()) {
    return false;
  }
  send_error(res, 400, *m_error);
  return true;
}

}  // namespace ruvo::server::http
