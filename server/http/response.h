#pragma once
// The one way replies are written. A failure is a non-2xx status whose body is one short
// sentence in plain text: the front-end shows the body as the error message, so it must read
// well to a person (never a stack trace, never JSON noise).
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  explicit FieldReader(const nlohmann::json& object)
      : m_obj(object), m_error(std::make_shared<std::string>()) {}

  /// A required text field, at most max_len bytes.
  std::string text(std::string_view name, size_t max_len = 10000);
  /// A text field that may be absent or null (then the fallback).
  std::string optional_text(std::string_view name, std::string fallback = {},
                            size_t max_len = 10000);
  /// A text field whose absence means "leave it as it is" (a change's fields): nothing when
  /// absent or null. A wrong type or a text over max_len notes `problem` when given (a
  /// sentence of the route's own), else the usual one.
  std::optional<std::string> maybe_text(std::string_view name, size_t max_len,
                                        std::string_view problem = {});
  /// A required whole number within [min, max] (a boolean or a fraction is refused).
  std::int64_t integer(std::string_view name, std::int64_t min, std::int64_t max);
  /// The same, optional (absent or null: the fallback).
  std::int64_t optional_integer(std::string_view name, std::int64_t fallback, std::int64_t min,
                                std::int64_t max);
  /// A required true or false.
  bool boolean(std::string_view name);
  /// An optional true or false; absent or null leaves nothing.
  std::optional<bool> optional_boolean(std::string_view name);
  /// A list of texts (absent or null: empty), at most max_items of at most max_len bytes.
  std::vector<std::string> text_list(std::string_view name, size_t max_items,
                                     size_t max_len = 10000);
  /// A nested object, read with the same rules; its problems are this reader's problems
  /// (named "outer.inner"). Absent, null or not an object: a reader over an empty object,
  /// with the problem noted when `required`.
  FieldReader object(std::string_view name, bool required = false);
  /// A list of objects (absent or null: empty), at most max_items, each read by a reader of
  /// its own whose problems are this reader's (named "outer[2].inner").
  std::vector<FieldReader> objects(std::string_view name, size_t max_items);
  /// Notes a problem the fields' shapes cannot show (a rule of the route), unless an earlier
  /// one was noted: the sentence is sent as it stands.
  void refuse(std::string sentence);
  /// True when the field is present and not null.
  bool has(std::string_view name) const;

  bool ok() const { return m_error->empty(); }
  const std::string& error() const { return *m_error; }

  /// Sends 400 with the first problem; returns true when there was one.
  bool fail_if_invalid(httplib::Response& res) const;

 private:
  FieldReader(const nlohmann::json& object, std::shared_ptr<std::string> error,
              std::string prefix)
      : m_obj(object), m_error(std::move(error)), m_prefix(std::move(prefix)) {}
  void fail(std::string_view name, const std::string& what);
  const nlohmann::json* field(std::string_view name) const;

  const nlohmann::json& m_obj;
  std::shared_ptr<std::string> m_error;  // shared with nested readers: first problem wins
  std::string m_prefix;                  // "outer." inside a nested object
};

}  // namespace ruvo::server::http
