#pragma once
// The public page of a shared conversation: plain, readable HTML in which every stored text
// is escaped, and which runs no script at all.
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::sessions {

struct SharedMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

/// Escapes the five HTML-significant characters.
std::string html_escape(std::string_view text);

/// The whole page for a conversation.
std::string share_page(std::string_view title, const std::vector<SharedMessage>& messages);

/// Headers that keep the page inert even if something slipped through: no scripts, no
/// framing, no sniffing.
inline constexpr const char* k_share_csp =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; frame-ancestors 'none'";

}  // namespace ruvo::server::sessions
