#pragma once
// Stored documents and their fragments: the user's knowledge base and each project's files.
// Only the extracted text is kept (never the uploaded bytes), cut into fragments with an FTS5
// index beside them; a document, its fragments and their index rows change together in one
// transaction.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "knowledge/chunker.h"
#include "store/store.h"

namespace ruvo::server::knowledge {

/// The schema steps of the knowledge family (documents, fragments, their index).
std::span<const store::Migration> migrations();

/// Where a document lives: the owner's knowledge base (empty project) or a project's files.
struct Scope {
  std::int64_t user_id = 0;
  std::string project_id;
};

struct DocumentInfo {
  std::string id;  // random, 128 bits in hex
  std::string name;
  std::int64_t size = 0;  // bytes of the uploaded file
  std::int64_t fragments = 0;
  std::int64_t created_at = 0;
};

/// The uploaded file name as a label: no folders, no control or direction characters, no
/// brackets (it goes into links and pages), invalid UTF-8 dropped, at most 255 bytes, trimmed.
/// Empty when nothing is left; the caller then names the document itself.
std::string clean_document_name(std::string_view name);

/// Stores a document with its fragments. A document of the same name in the same scope is
/// replaced in the same transaction, so a reader sees the old one or the new one, never both
/// or neither.
Result<DocumentInfo> add_document(store::Store& store, const Scope& scope, std::string_view name,
                                  std::int64_t size, const std::vector<Chunk>& chunks,
                                  std::int64_t now);

/// The scope's documents, newest first.
Result<std::vector<DocumentInfo>> list_documents(store::Store& store, const Scope& scope);

/// Removes one document of the scope with its fragments; false when there is no such document.
Result<bool> remove_document(store::Store& store, const Scope& scope, std::string_view id);

/// Removes every file of a project, inside the caller's transaction (deleting a project).
Status remove_project_documents(store::Db& db, std::string_view project_id);

/// A fragment given to the model, with the document it came from.
struct Fragment {
  std::string document_id;
  std::string document_name;
  std::string label;
  std::string text;
  std::int64_t id = 0;
};

struct RetrievalOptions {
  size_t max_fragments = 6;
  size_t max_chars = 6000;  // all fragments together, in characters
  size_t candidates = 24;   // best-ranked fragments considered for the budget
};

/// The fragments that best match any non-stop word of `query` (BM25 order), from the user's
/// knowledge base and, when `project_id` is set, that project's files. Empty when no word of
/// the query is left after the stop words, or nothing matches.
Result<std::vector<Fragment>> retrieve(store::Store& store, std::int64_t user_id,
                                       std::string_view project_id, std::string_view query,
                                       const RetrievalOptions& options = {});

/// The text to search with for a user's message: the message itself, plus the previous user
/// message when this one is a short follow-up (fewer than three words that are not stop words).
std::string retrieval_text(std::string_view latest, std::string_view previous);

}  // namespace ruvo::server::knowledge
