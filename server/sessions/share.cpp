/*
 * Builds the self-contained HTML page of a shared conversation: a fixed head with inline styles
 * (including a dark-scheme variant), the title, and one section per message, with no script.
 * html_escape is applied to the title and to every message body, so stored text cannot open a tag
 * or an attribute.
 */
#include "sessions/share.h"

#include "knowledge/sources.h"

namespace ruvo::server::sessions {

// Works byte by byte: only the five characters are replaced, and every other byte, including the
// bytes of UTF-8 sequences, is copied unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string share_page(std::string_view title, const std::vector<SharedMessage>& messages) {
  // An empty title falls back to the default heading; the escaped result is used both in <title>
  // and in <h1>.
  std::string t = html_escape(title.empty() ? std::string_view("Conversación") : title);
  std::string page =
      "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"robots\" content=\"noindex\">"
      "<title>" + t + " · ruvo</title><style>"
      "body{margin:0;background:#fbfbfc;color:#16181b;font:15px/1.6 system-ui,sans-serif}"
      "main{max-width:760px;margin:0 auto;padding:32px 20px}"
      "h1{font-size:22px;margin:0 0 4px}p.sub{color:#878d96;margin:0 0 24px}"
      ".m{margin:0 0 18px;padding:12px 16px;border-radius:12px;background:#fff;"
      "border:1px solid #e3e5e9}.m.user{background:#f0f1f4}"
      ".who{font-size:11px;letter-spacing:.06em;text-transform:uppercase;color:#878d96}"
      ".txt{white-space:pre-wrap;word-wrap:break-word;margin:4px 0 0}"
      "@media (prefers-color-scheme:dark){body{background:#121316;color:#eceef1}"
      ".m{background:#191b1f;border-color:#2e3238}.m.user{background:#22252a}}"
      "</style></head><body><main>"
      "<h1>" + t + "</h1><p class=\"sub\">Conversación compartida desde ruvo</p>";
  for (const auto& m : messages) {
    // Any role other than "user" is shown as the assistant. Assistant content goes through
    // knowledge::unlinked_sources_line first and is escaped afterwards, so that function's output
    // is escaped as well.
    bool user = m.role == "user";
    page += std::string("<section class=\"m ") + (user ? "user" : "assistant") +
            "\"><div class=\"who\">" + (user ? "Tú" : "ruvo") + "</div><div class=\"txt\">" +
            html_escape(user ? m.content : knowledge::unlinked_sources_line(m.content)) +
            "</div></section>";
  }
  page += "</main></body></html>\n";
  return page;
}

}  // namespace ruvo::server::sessions
