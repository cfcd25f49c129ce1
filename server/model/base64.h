#pragma once
// Base64 and text sniffing for attachments, which the front-end sends as base64.
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::server::model {

/// Standard base64 (padding optional, white space ignored); nothing when malformed.
std::optional<std::string> base64_decode(std::string_view in);
std::string base64_encode(std::string_view in);

/// True for valid UTF-8 without NUL bytes: worth showing to a model as text.
bool looks_like_text(std::string_view bytes);

}  // namespace ruvo::server::model
