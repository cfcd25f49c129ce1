#pragma once
// The one way replies are written. A failure is a non-2xx status whose body is one short
// sentence in plain text: the front-end shows the body as the error message, so it must read
// well to a person (never a stack trace, never JSON noise).
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.h"

namespace ruvo::server::http {

/// 2xx reply with a JSON body.
void send_json(httplib::Response& res, const nlohmann::json& body, int status = 200);

/// The error formatter: status plus one human sentence as text/plain.
void send_error(httplib::Response& res, int status, std::string_view message);

/// Parses the request body as a JSON object. On failure sends the 400/415 reply and returns
/// nothing: `auto body = json_body(ctx); if (!body) return;`.
std::optional<nlohmann::json> json_body(Context& ctx);

/// Reads typed fields of a JSON object. The first problem is kept as a sentence for a 400:
///   FieldReader f(*body); auto email = f.text("email"); if (!f.ok()) return send_error(...);
class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& object) : m_obj(object) {}

  /// A required text field, at most max_len bytes.
  std::string text(std::string_view name, size_t max_len = 10000);
  /// A text field that may be absent or null (then the fallback).
  std::string optional_text(std::string_view name, std::string fallback = {},
                            size_t max_len = 10000);
  /// True when the field is present and not null.
  bool has(std::string_view name) const;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }

  /// Sends 400 with the first problem; returns true when there was one.
  bool fail_if_invalid(httplib::Response& res) const;

 private:
  const nlohmann::json& m_obj;
  std::string m_error;
};

}  // namespace ruvo::server::http
