/*
 * Keeps an undo log of the agent's file writes in the store's agent_changes table and turns a
 * logged change back into a diff or a revert. write reads the file's current bytes and mode,
 * inserts a row holding them plus a SHA-256 of the new bytes, and only then writes the file,
 * deleting the row if the write fails. list and diff read the live rows, those with retired = 0,
 * for one account and workspace. revert compares the file's hash with the newest live row of that
 * path, puts back the stored bytes or deletes a created file, and retires that row and every later
 * one of the path. write and revert run one at a time under m_mu; list and diff take no lock.
 */
#include "agent/changes.h"

#include <sodium.h>

#include <dtl/dtl.hpp>

#include "core/text.h"

namespace ruvo::server::agent {
namespace {

using workspace::FsError;
using workspace::FsErrorKind;

// A single migration: seq orders the rows of one file, previous is NULL for a created file, and
// the index covers revert's lookup by workspace, path and retired, ordered by seq.
constexpr store::Migration k_migrations[] = {
    {"001_changes",
     "CREATE TABLE agent_changes ("
     " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
     " id TEXT NOT NULL UNIQUE,"
     " account TEXT NOT NULL,"
     " workspace TEXT NOT NULL,"
     " path TEXT NOT NULL,"
     " action TEXT NOT NULL,"
     " previous TEXT,"
     " previous_mode INTEGER,"
     " written_hash TEXT NOT NULL,"
     " created_at INTEGER NOT NULL,"
     " retired INTEGER NOT NULL DEFAULT 0);"
     "CREATE INDEX agent_changes_file ON agent_changes (workspace, path, retired, seq);"},
};

// Lowercase hex of the SHA-256 digest, high nibble first, so the 32 digest bytes give 64
// characters; a byte 0xA3 becomes "a3". revert compares these strings with the stored
// written_hash.
std::string sha256_hex(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* k_hex = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : out) {
    hex += k_hex[c >> 4];
    hex += k_hex[c & 15];
  }
  return hex;
}

// Lines with their terminators, so "b" and "b\n" differ.
std::vector<std::string> lines_of(std::string_view text) {
  // Empty text gives no lines; "a\nb" gives {"a\n", "b"}, and only the last line can lack its
  // '\n'.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void emit(std::string& out, char mark, const std::string& line) {
  out += mark;
  out += line;
  // The marker goes after the line, which is why a bare last line also gets a newline added before
  // it.
  if (line.empty() || line.back() != '\n') {
    out += "\n\\ No newline at end of file\n";
  }
}

struct Row {
  std::int64_t seq;
  std::string id;
  std::string path;
  std::string action;
  std::optional<std::string> previous;
  std::int64_t previous_mode;
};

// Only live rows of this account and workspace match, so another account's id, or a reverted one,
// reads as not found. Column 6 tells a NULL previous (a create) apart from a previous that is
// empty text.
std::optional<Row> find_row(store::Store& s, std::string_view account, const std::string& ws,
                            std::string_view id) {
  auto rows = s.query(
      "SELECT seq, id, path, action, previous, previous_mode, previous IS NULL "
      "FROM agent_changes WHERE id = ? AND account = ? AND workspace = ? AND retired = 0",
      {std::string(id), std::string(account), ws});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  // ids are UNIQUE in the table, so at most one row comes back.
  const auto& r = rows.value()[0];
  Row row{r.integer(0), r.text(1), r.text(2), r.text(3), std::nullopt, r.integer(5)};
  if (r.integer(6) == 0) {
    row.previous = r.text(4);
  }
  return row;
}

// Every filesystem error kind becomes Failed, with the filesystem's message kept.
ChangeError fs_failure(const FsError& e) { return {ChangeErrorKind::Failed, e.message}; }

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after) {
  auto a = lines_of(before);
  auto b = lines_of(after);
  // Lines are compared whole, terminators included, so a line that only gains a trailing '\n'
  // counts as deleted and added.
  dtl::Diff<std::string, std::vector<std::string>> d(a, b);
  d.compose();
  d.composeUnifiedHunks();
  std::string out;
  for (const auto& hunk : d.getUniHunks()) {
    // An empty side names the line before it, as unified diffs do ("-0,0" for a new file).
    auto start = [](long long line, long long count) { return count == 0 ? line - 1 : line; };
    // hunk.a and hunk.b are the old side's start and count, hunk.c and hunk.d the new side's. Each
    // hunk prints its leading context, then the changes, then its trailing context.
    out += "@@ -" + std::to_string(start(hunk.a, hunk.b)) + "," + std::to_string(hunk.b) + " +" +
           std::to_string(start(hunk.c, hunk.d)) + "," + std::to_string(hunk.d) + " @@\n";
    for (const auto& e : hunk.common[0]) {
      emit(out, ' ', e.first);
    }
    for (const auto& e : hunk.change) {
      char mark = e.second.type == dtl::SES_ADD      ? '+'
                  : e.second.type == dtl::SES_DELETE ? '-'
                                                     : ' ';
      emit(out, mark, e.first);
    }
    for (const auto& e : hunk.common[1]) {
      emit(out, ' ', e.first);
    }
  }
  return out;
}

// Drops empty and "." components, keeps every other component, ".." included, as written;
// "./old.txt" gives "old.txt", and "", "." or "/" give "".
std::string normal_path(std::string_view rel) {
  std::string out;
  size_t start = 0;
  // The "<=" lets the last component, the one with no '/' after it, take its turn.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) {
      end = rel.size();
    }
    auto comp = rel.substr(start, end - start);
    if (!comp.empty() && comp != ".") {
      if (!out.empty()) {
        out += '/';
      }
      out += comp;
    }
    start = end + 1;
  }
  return out;
}

// The constructor is private, so open is the only way to get a log, and the table always exists
// before any use.
Result<std::unique_ptr<ChangeLog>> ChangeLog::open(store::Store& store,
                                                   std::function<std::int64_t()> now) {
  if (auto m = store.migrate("agent_changes", k_migrations); !m) {
    return Error{m.error()};
  }
  return std::unique_ptr<ChangeLog>(new ChangeLog(store, std::move(now)));
}

workspace::FsResult<workspace::WriteKind> ChangeLog::write(const workspace::Folder& folder,
                                                           std::string_view account,
                                                           std::string_view rel,
                                                           std::string_view bytes) {
  // The path is checked as the caller spelled it, before normalizing.
  if (auto bad = workspace::check_relative(rel)) {
    return *bad;
  }
  const std::string path = normal_path(rel);
  if (path.empty()) {
    return FsError{FsErrorKind::BadPath, "Falta el nombre del archivo."};
  }
  // Held from the read of the old bytes until the file is written, so the logged previous is what
  // the write replaced.
  std::lock_guard lock(m_mu);
  auto before = workspace::read_bytes(folder, path);
  // NotFound is not an error here: it makes the change a "create" with a NULL previous and mode.
  if (!before && before.error().kind != FsErrorKind::NotFound) {
    return before.error();
  }
  const std::string id = random_hex(12);
  store::Params params = {
      id,
      std::string(account),
      folder.path().string(),
      path,
      std::string(before ? "edit" : "create"),
      before ? store::Value(before.value().bytes) : store::Value(nullptr),
      before ? store::Value(std::int64_t(before.value().mode)) : store::Value(nullptr),
      sha256_hex(bytes),
      m_now()};
  // Committed before the file is touched. If the process dies between this insert and the write,
  // the row still holds the old bytes.
  auto logged = m_store.exec(
      "INSERT INTO agent_changes (id, account, workspace, path, action, previous, previous_mode,"
      " written_hash, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      params);
  if (!logged) {
    return FsError{FsErrorKind::Io, "No se pudo registrar el cambio: " + logged.error()};
  }
  auto written = workspace::write_file(folder, path, bytes);
  if (!written) {
    // A failed write leaves no row behind, so list never shows a change that did not happen.
    m_store.exec("DELETE FROM agent_changes WHERE id = ?", {id});
  }
  return written;
}

Result<std::vector<Change>> ChangeLog::list(std::string_view account,
                                            const workspace::Folder& folder) {
  // seq grows with each insert, so DESC puts the newest change first.
  auto rows = m_store.query(
      "SELECT id, action, path FROM agent_changes WHERE account = ? AND workspace = ? AND "
      "retired = 0 ORDER BY seq DESC",
      {std::string(account), folder.path().string()});
  if (!rows) {
    return Error{rows.error()};
  }
  std::vector<Change> out;
  for (const auto& r : rows.value()) {
    out.push_back({r.text(0), r.text(1), r.text(2)});
  }
  return out;
}

ChangeResult<ChangeDiff> ChangeLog::diff(std::string_view account, const workspace::Folder& folder,
                                         std::string_view id) {
  auto row = find_row(m_store, account, folder.path().string(), id);
  if (!row) {
    return ChangeError{ChangeErrorKind::NotFound, "No existe ese cambio."};
  }
  // A missing file counts as empty now, and a create's NULL previous counts as empty before, so a
  // created file deleted later diffs as nothing.
  auto now = workspace::read_bytes(folder, row->path);
  std::string current;
  if (now) {
    current = std::move(now.value().bytes);
  } else if (now.error().kind != FsErrorKind::NotFound) {
    return fs_failure(now.error());
  }
  return ChangeDiff{row->path, unified_diff(row->previous.value_or(""), current)};
}

ChangeResult<Reverted> ChangeLog::revert(std::string_view account, const workspace::Folder& folder,
                                         std::string_view id) {
  std::lock_guard lock(m_mu);
  const std::string ws = folder.path().string();
  auto row = find_row(m_store, account, ws, id);
  if (!row) {
    return ChangeError{ChangeErrorKind::NotFound, "No existe ese cambio."};
  }
  // What the agent last wrote to this file, whoever asked for it.
  auto last = m_store.query(
      "SELECT written_hash FROM agent_changes WHERE workspace = ? AND path = ? AND retired = 0 "
      "ORDER BY seq DESC LIMIT 1",
      {ws, row->path});
  if (!last || last.value().empty()) {
    return ChangeError{ChangeErrorKind::Failed, "No se pudo leer el registro de cambios."};
  }
  auto now = workspace::read_bytes(folder, row->path);
  if (!now && now.error().kind != FsErrorKind::NotFound) {
    return fs_failure(now.error());
  }
  // A missing file is a conflict as well: nothing is written or removed unless the file holds
  // exactly the agent's last bytes.
  if (!now || sha256_hex(now.value().bytes) != last.value()[0].text(0)) {
    return ChangeError{ChangeErrorKind::Conflict,
                       row->path +
                           " cambió después de la última edición del agente; no se "
                           "revierte para no perder esos cambios."};
  }
  Reverted done{row->path, ""};
  if (row->previous) {
    // The mode stored at write time is restored, not the file's current mode.
    auto w = workspace::write_file(folder, row->path, *row->previous,
                                   static_cast<mode_t>(row->previous_mode));
    if (!w) {
      return fs_failure(w.error());
    }
    done.restored = "restored";
  } else {
    auto r = workspace::remove_file(folder, row->path);
    if (!r) {
      return fs_failure(r.error());
    }
    done.restored = "deleted";
  }
  // Runs after the file is restored or removed. Retiring seq >= row->seq also retires later
  // changes of the path made for other accounts. For a file written v2 at seq 1 and v3 at seq 2,
  // reverting seq 1 brings back v1 and retires both rows.
  auto retired = m_store.exec(
      "UPDATE agent_changes SET retired = 1 WHERE workspace = ? AND path = ? AND seq >= ?",
      {ws, row->path, row->seq});
  if (!retired) {
    // The file is already restored or removed when this error is returned.
    return ChangeError{ChangeErrorKind::Failed, "No se pudo actualizar el registro de cambios."};
  }
  return done;
}

}  // namespace ruvo::server::agent
