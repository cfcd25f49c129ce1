/*
 * Builds and serves the source pages of an answer. plan_sources groups the fragments an answer
 * used into one SourcePage per document, each with a random id. sources_line renders those pages
 * as a markdown line of links, and store_sources records them inside the caller's transaction.
 * Later, without_sources_line and unlinked_sources_line both locate that same trailing line
 * through sources_line_start, to drop it or flatten it. read_source joins a page back to its
 * document, chat and message, deleting rows whose chat or answer is gone, and source_html renders
 * the result with every stored text escaped.
 */
#include "knowledge/sources.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "sessions/share.h"

namespace ruvo::server::knowledge {
namespace {

// sources_line writes this label and sources_line_start requires it at the start of the line, so
// changing it stops the detection of lines in answers already stored.
constexpr std::string_view k_sources_label = "**Fuentes:**";

// Where the trailing sources line starts (its preceding newlines included), or npos.
size_t sources_line_start(const std::string& content) {
  // Trailing spaces and newlines are skipped first, so the last non-blank line is the one
  // examined; empty or all-blank content has no such line.
  size_t end = content.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) {
    return std::string::npos;
  }
  // The line starts one past the previous newline, or at 0 when the content holds a single line.
  size_t nl = content.rfind('\n', end);
  size_t start = nl == std::string::npos ? 0 : nl + 1;
  // Both tests must pass: the line starts with the label, and "/sources/" occurs somewhere from
  // that start onward. A user's own "**Fuentes:**" text without such a link is left untouched.
  if (content.compare(start, k_sources_label.size(), k_sources_label) != 0 ||
      content.find("/sources/", start) == std::string::npos) {
    return std::string::npos;
  }
  // The loop backs up over the CR and LF characters before the line. In
  // "Respuesta.\n\n**Fuentes:** …" the cut lands at index 10, just after the period, so no blank
  // line is left behind.
  while (start > 0 && (content[start - 1] == '\n' || content[start - 1] == '\r')) {
    --start;
  }
  return start;
}

}  // namespace

// The linear search keeps pages in the order their documents first appear. A fragment whose
// document already has a page only adds its id, so fragments from d1, d2 and d1 give two pages: d1
// with [10, 12] and d2 with [11]. f.source becomes the page's document_name.
std::vector<SourcePage> plan_sources(const std::vector<model::Fragment>& fragments) {
  std::vector<SourcePage> pages;
  for (const auto& f : fragments) {
    auto it = std::find_if(pages.begin(), pages.end(),
                           [&](const SourcePage& p) { return p.document_id == f.document_id; });
    if (it == pages.end()) {
      // Ids are drawn fresh on every call, so planning the same fragments twice gives different
      // addresses.
      pages.push_back({random_hex(16), f.document_id, f.source, {}});
      it = pages.end() - 1;
    }
    it->fragment_ids.push_back(f.id);
  }
  return pages;
}

std::string sources_line(const std::vector<SourcePage>& pages, const std::string& base_url) {
  if (pages.empty()) {
    return {};
  }
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  std::string line(k_sources_label);
  for (const auto& p : pages) {
    // Document names never hold brackets (clean_document_name), so the link stays whole.
    line += " [" + p.document_name + "](" + base + "/sources/" + p.id + ")";
  }
  return line;
}

std::string without_sources_line(const std::string& content) {
  // The cut drops the line together with the newlines before it; content without a trailing
  // sources line comes back unchanged.
  size_t start = sources_line_start(content);
  return start == std::string::npos ? content : content.substr(0, start);
}

std::string unlinked_sources_line(const std::string& content) {
  size_t start = sources_line_start(content);
  if (start == std::string::npos) {
    return content;
  }
  std::string out = content.substr(0, start);
  std::string line = content.substr(start);
  // "[name](address)" → "name".
  std::string plain;
  // Each "[" that is followed by "](" and then ")" is replaced by the text between "[" and "](".
  // Any other character is copied as it is, including a "[" with no complete link after it.
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '[') {
      size_t close = line.find("](", i);
      size_t end = close == std::string::npos ? close : line.find(')', close);
      if (end != std::string::npos) {
        plain += line.substr(i + 1, close - i - 1);
        i = end + 1;
        continue;
      }
    }
    plain += line[i++];
  }
  return out + plain;
}

Status store_sources(store::Db& db, const std::vector<SourcePage>& pages, std::int64_t user_id,
                     const std::string& session_id, const std::string& message_id,
                     std::int64_t now) {
  for (const auto& p : pages) {
    // fragment_ids are stored as JSON array text such as "[10,12]", which read_source expands
    // again with json_each. The first failing insert returns its error at once, and undoing the
    // earlier inserts is left to the caller's transaction.
    auto n = db.exec(
        "INSERT INTO knowledge_sources (id, user_id, session_id, message_id, document_id, "
        "fragment_ids, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {p.id, user_id, session_id, message_id, p.document_id,
         nlohmann::json(p.fragment_ids).dump(), now});
    if (!n) {
      return Error{n.error()};
    }
  }
  return Ok{};
}

// The joins require the document, the chat session and the message to exist, each matched to the
// page's user or session. A project document also needs its project row to exist, and any missing
// piece gives no row.
Result<std::optional<SourceView>> read_source(store::Store& store, const std::string& id) {
  // A project's files go with the project; the check stays for a project row removed alone.
  auto rows = store.query(
      "SELECT d.id, d.name, s.fragment_ids FROM knowledge_sources s "
      "JOIN knowledge_documents d ON d.id = s.document_id AND d.user_id = s.user_id "
      "JOIN chat_sessions c ON c.id = s.session_id AND c.user_id = s.user_id "
      "JOIN chat_messages m ON m.id = s.message_id AND m.session_id = c.id "
      "WHERE s.id = ? AND (d.project_id = '' OR EXISTS "
      "(SELECT 1 FROM projects p WHERE p.id = d.project_id))",
      {id});
  if (!rows) {
    return Error{rows.error()};
  }
  // An empty result reads as no page whether the id never existed or a piece is gone. Only rows
  // missing their message or session are deleted, so a row whose document or project is missing is
  // kept.
  if (rows.value().empty()) {
    // A page whose chat or answer is gone stays gone: its row goes now.
    store.exec(
        "DELETE FROM knowledge_sources WHERE id = ? AND (NOT EXISTS (SELECT 1 FROM "
        "chat_messages m WHERE m.id = knowledge_sources.message_id) OR NOT EXISTS (SELECT 1 FROM "
        "chat_sessions c WHERE c.id = knowledge_sources.session_id))",
        {id});
    return std::optional<SourceView>{};
  }
  const auto& r = rows.value()[0];
  // Column 1 is the document name; column 0, the document id, and column 2, the stored id list,
  // feed the next query.
  SourceView view{r.text(1), {}};
  // Only that document's fragments whose ids are in the stored list are shown, ordered by seq
  // rather than by the order the answer used them.
  auto fragments = store.query(
      "SELECT label, content FROM knowledge_fragments WHERE document_id = ? AND id IN "
      "(SELECT value FROM json_each(?)) ORDER BY seq",
      {r.text(0), r.text(2)});
  if (!fragments) {
    return Error{fragments.error()};
  }
  for (const auto& f : fragments.value()) {
    view.fragments.emplace_back(f.text(0), f.text(1));
  }
  return std::optional<SourceView>{std::move(view)};
}

std::string source_html(const SourceView& view) {
  using sessions::html_escape;
  // The name is escaped once and used in both the title and the heading.
  std::string name = html_escape(view.document_name);
  std::string page =
      "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"robots\" content=\"noindex\">"
      "<title>" +
      name +
      " · ruvo</title><style>"
      "body{margin:0;background:#fbfbfc;color:#16181b;font:15px/1.6 system-ui,sans-serif}"
      "main{max-width:760px;margin:0 auto;padding:32px 20px}"
      "h1{font-size:22px;margin:0 0 4px;word-wrap:break-word}p.sub{color:#878d96;margin:0 0 24px}"
      ".f{margin:0 0 18px;padding:12px 16px;border-radius:12px;background:#fff;"
      "border:1px solid #e3e5e9}"
      ".where{font-size:11px;letter-spacing:.06em;text-transform:uppercase;color:#878d96}"
      ".txt{white-space:pre-wrap;word-wrap:break-word;margin:4px 0 0}"
      "@media (prefers-color-scheme:dark){body{background:#121316;color:#eceef1}"
      ".f{background:#191b1f;border-color:#2e3238}}"
      "</style></head><body><main>"
      "<h1>" +
      name +
      "</h1><p class=\"sub\">Fragmentos de este documento usados en una "
      "respuesta de ruvo</p>";
  for (const auto& [label, text] : view.fragments) {
    page += "<section class=\"f\">";
    // A fragment with an empty label gets no location line.
    if (!label.empty()) {
      page += "<div class=\"where\">" + html_escape(label) + "</div>";
    }
    page += "<div class=\"txt\">" + html_escape(text) + "</div></section>";
  }
  page += "</main></body></html>\n";
  return page;
}

}  // namespace ruvo::server::knowledge
