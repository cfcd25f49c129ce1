#pragma once
// SQLite store: one WAL-mode database file, parameterised statements only, and per-family
// migrations. Thread-safe: writes (and transactions) run under one lock on the writer
// connection; read-only queries run on a small pool of reader connections, which WAL lets
// proceed alongside the writer, so a busy request does not queue behind another's reads.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"

namespace ruvo::server::store {

/// One schema step of an API family. `name` orders and identifies it within the family
/// ("001_users"); `sql` is constant text (never built from input) and may hold several
/// statements. Steps already applied are skipped; a step never changes once shipped.
struct Migration {
  std::string_view name;
  std::string_view sql;
};

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using Params = std::vector<Value>;

/// A result row; columns by index in SELECT order.
class Row {
 public:
  explicit Row(std::vector<Value> cols) : m_cols(std::move(cols)) {}
  bool is_null(size_t i) const { return std::holds_alternative<std::nullptr_t>(m_cols.at(i)); }
  /// Text of a column (empty for NULL; numbers formatted).
  std::string text(size_t i) const;
  /// Integer of a column (0 for NULL).
  std::int64_t integer(size_t i) const;
  double real(size_t i) const;
  size_t size() const { return m_cols.size(); }

 private:
  std::vector<Value> m_cols;
};

/// The connection as seen inside Store::transaction (and by Store's own calls).
class Db {
 public:
  explicit Db(sqlite3* db) : m_db(db) {}
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  /// Runs one statement with bound parameters; returns the number of changed rows.
  Result<int> exec(std::string_view sql, const Params& params = {});
  /// Runs one query with bound parameters and returns every row.
  Result<std::vector<Row>> query(std::string_view sql, const Params& params = {});
  /// Rowid of the last INSERT on this connection.
  std::int64_t last_insert_id() const;
  /// Runs the query when it only reads; an empty optional when it would write (then the
  /// caller runs it on the writer).
  Result<std::optional<std::vector<Row>>> query_if_read_only(std::string_view sql,
                                                             const Params& params);
  /// Runs constant script text (migrations only; no parameters, several statements allowed).
  Status script(std::string_view sql);
  sqlite3* handle() const { return m_db; }

 private:
  Result<sqlite3_stmt*> prepare(std::string_view sql, const Params& params);
  Result<std::vector<Row>> collect(sqlite3_stmt* stmt);
  // Looked up by string_view without building a key string on every call.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* m_db;
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> m_cache;
};

class Store {
 public:
  /// Opens (creating when absent) the database file in WAL mode with full sync, so a write
  /// that was acknowledged survives the process being killed at any moment.
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file);

  /// Applies the family's steps that this database has not seen yet, each in a transaction.
  Status migrate(std::string_view family, std::span<const Migration> steps);

  Result<int> exec(std::string_view sql, const Params& params = {});
  /// Runs a query; read-only statements use a reader connection, anything else (for example
  /// UPDATE ... RETURNING) the writer.
  Result<std::vector<Row>> query(std::string_view sql, const Params& params = {});
  /// First row of a query, or an empty optional-like result: ok() with size()==0 vector.
  Result<std::vector<Row>> query_one(std::string_view sql, const Params& params = {});

  /// Runs fn inside BEGIN IMMEDIATE ... COMMIT; an error result (or an exception) rolls back.
  Status transaction(const std::function<Status(Db&)>& fn);

  /// Checkpoints the WAL and closes; later calls fail.
  void close();

 private:
  struct Reader {
    std::mutex mu;
    std::unique_ptr<Db> db;
  };
  explicit Store(std::unique_ptr<Db> db) : m_db(std::move(db)) {}
  Result<std::vector<Row>> query_writer(std::string_view sql, const Params& params);
  std::mutex m_mu;
  std::unique_ptr<Db> m_db;
  std::vector<std::unique_ptr<Reader>> m_readers;
  std::atomic<unsigned> m_next_reader{0};
};

/// Current time as seconds since the epoch (one clock for every expiry in the server).
std::int64_t now_seconds();

}  // namespace ruvo::server::store
