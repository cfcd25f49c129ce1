#include "http/response.h"

#include "http/json.h"

namespace ruvo::server::http {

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

bool FieldReader::has(std::string_view name) const {
  auto it = m_obj.find(name);
  return it != m_obj.end() && !it->is_null();
}

std::string FieldReader::text(std::string_view name, size_t max_len) {
  if (!ok()) {
    return {};
  }
  auto it = m_obj.find(name);
  if (it == m_obj.end() || it->is_null()) {
    m_error = "The field \"" + std::string(name) + "\" is required.";
    return {};
  }
  if (!it->is_string()) {
    m_error = "The field \"" + std::string(name) + "\" must be text.";
    return {};
  }
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > max_len) {
    m_error = "The field \"" + std::string(name) + "\" is too long (at most " +
              std::to_string(max_len) + " characters).";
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

bool FieldReader::fail_if_invalid(httplib::Response& res) const {
  if (ok()) {
    return false;
  }
  send_error(res, 400, m_error);
  return true;
}

}  // namespace ruvo::server::http
