/*
 * Keeps knowledge documents in the store. Names are cleaned with a strict UTF-8 decoder, documents
 * are added and removed with their fragments, and those fragments are searched through an FTS5
 * table that triggers keep in step with the fragment rows. add_document replaces a same-name
 * document inside one transaction. retrieve ranks matches by FTS rank and then fills a fragment
 * and character budget. retrieval_text chooses the query text that retrieve is called with.
 */
#include "knowledge/documents.h"

#include "core/text.h"
#include "store/fts_query.h"

namespace ruvo::server::knowledge {
namespace {

// The first step is the documents, fragments and full-text table. The two partial unique indexes
// make a name unique per user in the knowledge base (empty project) and per project otherwise. The
// FTS table holds no text of its own (content = 'knowledge_fragments'), so the insert and delete
// triggers are what keep it matching the fragment rows. A delete passes the old content because
// FTS5 needs it to remove the terms. remove_diacritics 2 makes matches ignore accents.
constexpr store::Migration k_migrations[] = {
    {"001_documents", R"sql(
CREATE TABLE knowledge_documents (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  fragments INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX knowledge_documents_own_name ON knowledge_documents(user_id, name)
  WHERE project_id = '';
CREATE UNIQUE INDEX knowledge_documents_project_name ON knowledge_documents(project_id, name)
  WHERE project_id != '';
CREATE TABLE knowledge_fragments (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL REFERENCES knowledge_documents(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  label TEXT NOT NULL,
  content TEXT NOT NULL
);
CREATE INDEX knowledge_fragments_document ON knowledge_fragments(document_id);
CREATE VIRTUAL TABLE knowledge_fragments_fts USING fts5(content,
  content = 'knowledge_fragments', content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER knowledge_fragments_ai AFTER INSERT ON knowledge_fragments BEGIN
  INSERT INTO knowledge_fragments_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER knowledge_fragments_ad AFTER DELETE ON knowledge_fragments BEGIN
  INSERT INTO knowledge_fragments_fts(knowledge_fragments_fts, rowid, content)
    VALUES ('delete', old.id, old.content);
END;
)sql"},
    // An answer's source pages: one per answer and document, naming the fragments it was
    // given. They go with the document (and so with its project); the chat and the answer
    // are checked when a page is read, since this family's schema must not depend on theirs.
    {"002_sources", R"sql(
CREATE TABLE knowledge_sources (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  document_id TEXT NOT NULL REFERENCES knowledge_documents(id) ON DELETE CASCADE,
  fragment_ids TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX knowledge_sources_document ON knowledge_sources(document_id);
CREATE INDEX knowledge_sources_session ON knowledge_sources(session_id);
CREATE INDEX knowledge_sources_message ON knowledge_sources(message_id);
)sql"},
};

// Decodes one strict UTF-8 sequence; 0 as length when the bytes are not one.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  // Reads byte k as unsigned, so the comparisons and masks below see 0x80 to 0xFF rather than
  // negative chars.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 could
  // only give code points past 0x10FFFF, so both are refused here.
  size_t n = c < 0x80                   ? 1
             : (c >= 0xC2 && c <= 0xDF) ? 2
             : (c >= 0xE0 && c <= 0xEF) ? 3
             : (c >= 0xF0 && c <= 0xF4) ? 4
                                        : 0;
  if (n == 0 || i + n > s.size()) {
    return 0;
  }
  // Keeps the lead byte's payload bits, masking with 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For
  // "é" (0xC3 0xA9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong three- and four-byte forms, code points past 0x10FFFF, and UTF-16 surrogates.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  len = n;
  return cp;
}

bool dropped_from_names(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // controls
         (c >= 0x200B && c <= 0x200F) ||          // zero-width and direction marks
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||  // direction overrides
         c == 0xFEFF || c == '[' || c == ']' || c == '<' || c == '>';
}

// Column order must match the SELECT in list_documents: id, name, size, fragments, created_at.
std::vector<DocumentInfo> to_documents(const std::vector<store::Row>& rows) {
  std::vector<DocumentInfo> out;
  for (const auto& r : rows) {
    out.push_back({r.text(0), r.text(1), r.integer(2), r.integer(3), r.integer(4)});
  }
  return out;
}

}  // namespace

std::span<const store::Migration> migrations() { return k_migrations; }

std::string clean_document_name(std::string_view name) {
  // Both separators are handled, so a Windows path loses its folders as well.
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t len = 0;
    char32_t c = decode(name, i, len);
    if (len == 0) {
      // A byte that starts no valid sequence is skipped alone, and decoding resumes at the next
      // byte.
      ++i;
      continue;
    }
    if (!dropped_from_names(c)) {
      // Stops before a character that would pass 255 bytes, so a multi-byte character is never
      // split.
      if (out.size() + len > 255) {
        break;
      }
      out.append(name.substr(i, len));
    }
    i += len;
  }
  // For example "C:\docs\..report.pdf " becomes "..report.pdf " after the folder is cut, then
  // "report.pdf " here, and "report.pdf" once the trailing space goes. A name of only dots and
  // blanks returns empty.
  auto first = out.find_first_not_of(" \t.");  // also no hidden-file dots left in front
  if (first == std::string::npos) {
    return {};
  }
  out.erase(0, first);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

Result<DocumentInfo> add_document(store::Store& store, const Scope& scope, std::string_view name,
                                  std::int64_t size, const std::vector<Chunk>& chunks,
                                  std::int64_t now) {
  // Built before the transaction, so the id and count returned are the ones stored.
  DocumentInfo doc{random_hex(16), std::string(name), size, static_cast<std::int64_t>(chunks.size()),
                   now};
  // Deleting first mirrors the two partial unique indexes; without it the insert would fail on a
  // repeated name. The schema cascades the old document's fragments and source pages with it.
  auto done = store.transaction([&](store::Db& db) -> Status {
    // Same name, same place: the new upload takes the old one's place.
    auto gone = scope.project_id.empty()
                    ? db.exec(
                          "DELETE FROM knowledge_documents WHERE user_id = ? AND "
                          "project_id = '' AND name = ?",
                          {scope.user_id, doc.name})
                    : db.exec("DELETE FROM knowledge_documents WHERE project_id = ? AND name = ?",
                              {scope.project_id, doc.name});
    if (!gone) {
      return Error{gone.error()};
    }
    auto added = db.exec(
        "INSERT INTO knowledge_documents(id, user_id, project_id, name, size, fragments, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {doc.id, scope.user_id, scope.project_id, doc.name, doc.size, doc.fragments, now});
    if (!added) {
      return Error{added.error()};
    }
    std::int64_t seq = 0;
    // seq numbers fragments from 0 in chunk order, and the insert trigger indexes each one.
    for (const auto& c : chunks) {
      auto f = db.exec(
          "INSERT INTO knowledge_fragments(document_id, seq, label, content) VALUES (?, ?, ?, ?)",
          {doc.id, seq++, c.label, c.text});
      if (!f) {
        return Error{f.error()};
      }
    }
    return Ok{};
  });
  if (!done) {
    return Error{done.error()};
  }
  return doc;
}

Result<std::vector<DocumentInfo>> list_documents(store::Store& store, const Scope& scope) {
  // An empty project_id lists the knowledge base. Rows with the same created_at fall back to
  // insertion order, newest first.
  auto rows = store.query(
      "SELECT id, name, size, fragments, created_at FROM knowledge_documents "
      "WHERE user_id = ? AND project_id = ? ORDER BY created_at DESC, rowid DESC",
      {scope.user_id, scope.project_id});
  if (!rows) {
    return Error{rows.error()};
  }
  return to_documents(rows.value());
}

Result<bool> remove_document(store::Store& store, const Scope& scope, std::string_view id) {
  // Matching user and project as well as id means an id from another scope deletes nothing and
  // reports false.
  auto n =
      store.exec("DELETE FROM knowledge_documents WHERE id = ? AND user_id = ? AND project_id = ?",
                 {std::string(id), scope.user_id, scope.project_id});
  if (!n) {
    return Error{n.error()};
  }
  return n.value() > 0;
}

// Runs on the caller's Db, so it commits or rolls back with the project deletion.
Status remove_project_documents(store::Db& db, std::string_view project_id) {
  if (project_id.empty()) {
    return Ok{};  // never the knowledge bases, whose project is empty
  }
  auto n =
      db.exec("DELETE FROM knowledge_documents WHERE project_id = ?", {std::string(project_id)});
  if (!n) {
    return Error{n.error()};
  }
  return Ok{};
}

Result<std::vector<Fragment>> retrieve(store::Store& store, std::int64_t user_id,
                                       std::string_view project_id, std::string_view query,
                                       const RetrievalOptions& options) {
  std::vector<Fragment> out;
  std::string expr = store::fts_match_any(query);
  // A query with no usable word returns an empty result without touching the database.
  if (expr.empty()) {
    return out;
  }
  // Knowledge-base documents (empty project) are always searched. FTS5's rank is ascending, best
  // first, and LIMIT keeps only the candidates that the budget below considers.
  auto rows = store.query(
      "SELECT f.document_id, d.name, f.label, f.content, f.id FROM knowledge_fragments_fts "
      "JOIN knowledge_fragments f ON f.id = knowledge_fragments_fts.rowid "
      "JOIN knowledge_documents d ON d.id = f.document_id "
      "WHERE knowledge_fragments_fts MATCH ? AND d.user_id = ? "
      "AND (d.project_id = '' OR d.project_id = ?) ORDER BY rank LIMIT ?",
      {expr, user_id, std::string(project_id), static_cast<std::int64_t>(options.candidates)});
  if (!rows) {
    return Error{rows.error()};
  }
  // With max_chars 6000 and fragments of 2500, 2500, 1500 and 900 characters, the first two give
  // 5000, the 1500 is skipped (6500), and the 900 is taken (5900).
  size_t chars = 0;
  for (const auto& r : rows.value()) {
    if (out.size() == options.max_fragments) {
      break;
    }
    std::string text = r.text(3);
    size_t n = count_chars(text);
    if (chars + n > options.max_chars) {
      continue;  // a smaller, lower-ranked fragment may still fit
    }
    chars += n;
    out.push_back({r.text(0), r.text(1), r.text(2), std::move(text), r.integer(4)});
  }
  return out;
}

// Counts only words that are not stop words. Three or more such words, or no previous message,
// returns the message alone. Otherwise the previous message is appended after a newline, so a
// short follow-up still has terms to match.
std::string retrieval_text(std::string_view latest, std::string_view previous) {
  size_t content_words = 0;
  for (const auto& w : store::fts_words(latest)) {
    content_words += store::is_stop_word(w) ? 0 : 1;
  }
  if (content_words >= 3 || previous.empty()) {
    return std::string(latest);
  }
  return std::string(latest) + "\n" + std::string(previous);
}

}  // namespace ruvo::server::knowledge
