#pragma once
// The sources of an answer: a page per document at a random address (128 bits, no token,
// like a shared conversation) that shows the document's name and only the fragments that
// answer was given. The page is gone once the document, its project, the answer or the chat
// is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "model/provider.h"
#include "store/store.h"

namespace ruvo::server::knowledge {

/// One document's source page for one answer, before it is stored.
struct SourcePage {
  std::string id;  // 32 hex characters, random
  std::string document_id;
  std::string document_name;
  std::vector<std::int64_t> fragment_ids;
};

/// One page per document among `fragments`, in the order the documents first appear.
std::vector<SourcePage> plan_sources(const std::vector<model::Fragment>& fragments);

/// The answer's last line: "**Fuentes:** [name](base/sources/id) …" ("" without pages).
std::string sources_line(const std::vector<SourcePage>& pages, const std::string& base_url);

/// `content` without a trailing sources line (and the blank line before it), for the model's
/// view of earlier answers.
std::string without_sources_line(const std::string& content);

/// `content` with the links of a trailing sources line turned into plain names.
std::string unlinked_sources_line(const std::string& content);

/// Stores the pages of an answer, inside the caller's transaction.
Status store_sources(store::Db& db, const std::vector<SourcePage>& pages, std::int64_t user_id,
                     const std::string& session_id, const std::string& message_id,
                     std::int64_t now);

/// What a source page shows.
struct SourceView {
  std::string document_name;
  std::vector<std::pair<std::string, std::string>> fragments;  // label, text
};

/// The page's content; nothing when the page, its document, project, answer or chat is gone.
Result<std::optional<SourceView>> read_source(store::Store& store, const std::string& id);

/// The whole HTML page (every stored text escaped).
std::string source_html(const SourceView& view);

}  // namespace ruvo::server::knowledge
