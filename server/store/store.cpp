/*
 * Wraps SQLite in a Store that owns one writer connection guarded by m_mu and sixteen read-only
 * reader connections, each under its own mutex. Db prepares each SQL text once, caches the
 * statement per connection keyed by that text, binds Params by position and turns result columns
 * into Row values. Store::query tries a reader first and falls back to the writer when the
 * statement would write; exec and transaction always use the writer. A thread-local marker makes
 * any call into a store from inside that store's own transaction fail at once instead of blocking
 * on m_mu.
 */
#include "store/store.h"

#include "core/log.h"

#include <chrono>

namespace ruvo::server::store {

// Goes by the stored type: strings as they are, integers in decimal, doubles through
// std::to_string (six decimals, so 1.5 reads "1.500000"), NULL as empty. at() throws
// std::out_of_range for a bad index.
std::string Row::text(size_t i) const {
  const Value& v = m_cols.at(i);
  if (auto s = std::get_if<std::string>(&v)) {
    return *s;
  }
  if (auto n = std::get_if<std::int64_t>(&v)) {
    return std::to_string(*n);
  }
  if (auto d = std::get_if<double>(&v)) {
    return std::to_string(*d);
  }
  return {};
}

std::int64_t Row::integer(size_t i) const {
  const Value& v = m_cols.at(i);
  if (auto n = std::get_if<std::int64_t>(&v)) {
    return *n;
  }
  if (auto d = std::get_if<double>(&v)) {
    // static_cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2. Text columns read as 0;
    // they are not parsed.
    return static_cast<std::int64_t>(*d);
  }
  return 0;
}

double Row::real(size_t i) const {
  const Value& v = m_cols.at(i);
  if (auto d = std::get_if<double>(&v)) {
    return *d;
  }
  if (auto n = std::get_if<std::int64_t>(&v)) {
    return static_cast<double>(*n);
  }
  return 0;
}

Db::~Db() {
  // Every cached statement is finalized before sqlite3_close, since SQLite will not close a
  // connection that still has unfinalized statements.
  for (auto& [sql, stmt] : m_cache) {
    sqlite3_finalize(stmt);
  }
  if (m_db != nullptr) {
    sqlite3_close(m_db);
  }
}

Result<sqlite3_stmt*> Db::prepare(std::string_view sql, const Params& params) {
  if (m_db == nullptr) {
    return Error{"The database is closed."};
  }
  sqlite3_stmt* stmt = nullptr;
  // The transparent Hash and std::equal_to<> let find take the string_view directly. A cached
  // statement may still hold the previous run's position and bindings, so it is reset and cleared
  // before the new values are bound.
  if (auto it = m_cache.find(sql); it != m_cache.end()) {
    stmt = it->second;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  } else {
    const char* tail = nullptr;
    // Only the first statement in sql is compiled; text with several statements belongs in script.
    // A failed prepare caches nothing.
    if (sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, &tail) != SQLITE_OK) {
      return Error{std::string("database: ") + sqlite3_errmsg(m_db)};
    }
    // The key is copied into a std::string because the caller's view need not outlive this call.
    m_cache.emplace(std::string(sql), stmt);
  }
  // SQLite numbers parameters from 1, so Params[0] binds the first '?'.
  int i = 1;
  for (const Value& p : params) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(p)) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (auto n = std::get_if<std::int64_t>(&p)) {
      rc = sqlite3_bind_int64(stmt, i, *n);
    } else if (auto d = std::get_if<double>(&p)) {
      rc = sqlite3_bind_double(stmt, i, *d);
    } else {
      const auto& s = std::get<std::string>(p);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so s may go away after binding. The explicit
      // length keeps embedded NUL bytes.
      rc = sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    // A failed bind leaves the cached statement partly bound; the next prepare resets and clears
    // it before use.
    if (rc != SQLITE_OK) {
      return Error{std::string("database: ") + sqlite3_errmsg(m_db)};
    }
    ++i;
  }
  return stmt;
}

Result<int> Db::exec(std::string_view sql, const Params& params) {
  auto st = prepare(sql, params);
  if (!st) {
    return Error{st.error()};
  }
  sqlite3_stmt* stmt = st.value();
  int rc;
  // Steps until the statement is done; any rows it returns are discarded here.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  // Resetting before checking rc leaves the cached statement idle whether the step succeeded or
  // failed.
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    return Error{std::string("database: ") + sqlite3_errmsg(m_db)};
  }
  return sqlite3_changes(m_db);
}

Result<std::vector<Row>> Db::query(std::string_view sql, const Params& params) {
  auto st = prepare(sql, params);
  if (!st) {
    return Error{st.error()};
  }
  return collect(st.value());
}

Result<std::optional<std::vector<Row>>> Db::query_if_read_only(std::string_view sql,
                                                               const Params& params) {
  auto st = prepare(sql, params);
  if (!st) {
    return Error{st.error()};
  }
  // sqlite3_stmt_readonly is false for anything that writes, so UPDATE ... RETURNING lands here.
  // The statement is prepared and bound but never stepped.
  if (!sqlite3_stmt_readonly(st.value())) {
    // An empty optional is a success meaning "not run", kept apart from an Error so the caller can
    // retry on the writer.
    return std::optional<std::vector<Row>>();
  }
  auto rows = collect(st.value());
  if (!rows) {
    return Error{rows.error()};
  }
  return std::optional<std::vector<Row>>(std::move(rows.value()));
}

Result<std::vector<Row>> Db::collect(sqlite3_stmt* stmt) {
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    int n = sqlite3_column_count(stmt);
    std::vector<Value> cols;
    cols.reserve(n);
    for (int c = 0; c < n; ++c) {
      // The variant is chosen from each value's storage class in that row, so one column can give
      // different alternatives across rows. TEXT and BLOB both reach the default branch and become
      // std::string.
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_FLOAT:
          cols.emplace_back(sqlite3_column_double(stmt, c));
          break;
        case SQLITE_NULL:
          cols.emplace_back(nullptr);
          break;
        default: {
          // sqlite3_column_text is called before sqlite3_column_bytes so that the length matches
          // the text form. A null pointer, as for a zero-length value, becomes an empty string.
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          int len = sqlite3_column_bytes(stmt, c);
          cols.emplace_back(std::string(p == nullptr ? "" : p, static_cast<size_t>(len)));
        }
      }
    }
    rows.emplace_back(std::move(cols));
  }
  // The reset comes before the rc check, so the statement is left reusable on both paths.
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    return Error{std::string("database: ") + sqlite3_errmsg(m_db)};
  }
  return rows;
}

std::int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(m_db); }

// sqlite3_exec runs the statements in order and stops at the first failure. Earlier ones stay
// applied unless an enclosing transaction rolls back, which is why migrate runs each step inside
// one.
Status Db::script(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  // err is allocated by SQLite and must be released with sqlite3_free; it may stay null on
  // failure.
  if (sqlite3_exec(m_db, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : "unknown error";
    sqlite3_free(err);
    return Error{"database: " + msg};
  }
  return Ok{};
}

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  // Db takes the handle before rc is checked, so a handle returned alongside a failure is still
  // closed when db goes out of scope.
  auto db = std::make_unique<Db>(raw);
  if (rc != SQLITE_OK) {
    return Error{"Cannot open the database " + file.string() + ": " +
                 (raw ? sqlite3_errmsg(raw) : "out of memory")};
  }
  // Waits up to 5000 ms on a locked database instead of failing with SQLITE_BUSY at once.
  sqlite3_busy_timeout(raw, 5000);
  // FULL sync: a commit is on disk before the reply goes out, so neither a killed process
  // nor a power cut loses an acknowledged write.
  auto s = db->script(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      "  family TEXT NOT NULL, name TEXT NOT NULL, applied_at INTEGER NOT NULL,"
      "  PRIMARY KEY (family, name));");
  if (!s) {
    return Error{s.error()};
  }
  // A request for WAL can leave the old journal mode in place without reporting an error, so the
  // mode is read back. Anything but "wal" refuses to open, because the readers running beside the
  // writer depend on WAL.
  auto mode = db->query("PRAGMA journal_mode");
  if (!mode || mode.value().empty() || mode.value()[0].text(0) != "wal") {
    return Error{"The database " + file.string() + " cannot use write-ahead logging."};
  }
  // The constructor is private, so new is used instead of std::make_unique.
  auto store = std::unique_ptr<Store>(new Store(std::move(db)));
  constexpr int k_readers = 16;
  for (int i = 0; i < k_readers; ++i) {
    sqlite3* r = nullptr;
    // Each reader is only ever used under its own lock, so SQLite's mutex is not needed.
    int rrc = sqlite3_open_v2(file.c_str(), &r, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                              nullptr);
    // The reader owns the handle before rrc is checked, so a failed handle is still closed. An
    // early return destroys the partly built store together with every reader opened so far.
    auto reader = std::make_unique<Reader>();
    reader->db = std::make_unique<Db>(r);
    if (rrc != SQLITE_OK) {
      return Error{"Cannot open the database " + file.string() + " for reading."};
    }
    sqlite3_busy_timeout(r, 5000);
    store->m_readers.push_back(std::move(reader));
  }
  return store;
}

Status Store::migrate(std::string_view family, std::span<const Migration> steps) {
  for (const Migration& m : steps) {
    // The check, the script and the record commit together. A failing step therefore leaves
    // neither its changes nor its record behind, while the steps before it stay applied.
    auto s = transaction([&](Db& db) -> Status {
      auto seen = db.query("SELECT 1 FROM schema_migrations WHERE family = ? AND name = ?",
                           {std::string(family), std::string(m.name)});
      if (!seen) {
        return Error{seen.error()};
      }
      // Recorded under this family and name: skipped without running sql. Names are keyed per
      // family, so "001" in two families counts as two separate steps.
      if (!seen.value().empty()) {
        return Ok{};
      }
      if (auto r = db.script(m.sql); !r) {
        return r;
      }
      auto ins = db.exec("INSERT INTO schema_migrations (family, name, applied_at) VALUES (?, ?, ?)",
                         {std::string(family), std::string(m.name), now_seconds()});
      if (!ins) {
        return Error{ins.error()};
      }
      return Ok{};
    });
    // The first failing step stops the loop; later steps are not tried.
    if (!s) {
      return Error{"Migration " + std::string(family) + "/" + std::string(m.name) +
                   " failed: " + s.error()};
    }
  }
  return Ok{};
}

namespace {
// The store whose transaction this thread is inside. Calling that store again (instead of
// the Db handle the transaction gave) would wait for its own lock forever, or read around
// the transaction's uncommitted writes; it fails at once instead.
thread_local const Store* t_in_transaction = nullptr;
constexpr const char* k_reentrant =
    "The store was called again inside its own transaction; use the transaction's Db.";

// Compares only against this store, so a thread inside store A's transaction may still call store
// B.
Status reentrant(const Store* s) {
  if (t_in_transaction == s) {
    log_line(k_reentrant);
    return Error{k_reentrant};
  }
  return Ok{};
}
}  // namespace

Result<int> Store::exec(std::string_view sql, const Params& params) {
  if (auto r = reentrant(this); !r) {
    return Error{r.error()};
  }
  std::lock_guard lock(m_mu);
  if (!m_db) {
    return Error{"The database is closed."};
  }
  return m_db->exec(sql, params);
}

Result<std::vector<Row>> Store::query(std::string_view sql, const Params& params) {
  if (auto r = reentrant(this); !r) {
    return Error{r.error()};
  }
  // With no readers, every query goes to the writer.
  if (!m_readers.empty()) {
    // Take a free reader if there is one, else wait for the next in turn.
    const size_t n = m_readers.size();
    // fetch_add spreads the starting point round-robin, and unsigned wrap-around keeps the modulo
    // valid. With 16 readers and a counter at 35, the scan starts at reader 3, then tries 4, 5 and
    // so on around to 2.
    const size_t start = m_next_reader.fetch_add(1) % n;
    Reader* chosen = nullptr;
    std::unique_lock<std::mutex> lock;
    for (size_t i = 0; i < n && chosen == nullptr; ++i) {
      Reader* r = m_readers[(start + i) % n].get();
      // try_to_lock never waits, so one pass over the pool finds any idle reader.
      std::unique_lock<std::mutex> l(r->mu, std::try_to_lock);
      if (l.owns_lock()) {
        chosen = r;
        lock = std::move(l);
      }
    }
    // Every reader was busy, so this blocks on the one at the starting slot.
    if (chosen == nullptr) {
      chosen = m_readers[start].get();
      lock = std::unique_lock<std::mutex>(chosen->mu);
    }
    // db is null after close(); the query then falls through to the writer, which reports the
    // closed database.
    if (chosen->db) {
      auto r = chosen->db->query_if_read_only(sql, params);
      if (!r) {
        return Error{r.error()};
      }
      if (r.value()) {
        return std::move(*r.value());
      }
    }
  }
  // Reached with no readers, with a closed reader, or with a statement that writes. The reader's
  // lock ended with the block above, so no reader is held while waiting for m_mu.
  return query_writer(sql, params);
}

Result<std::vector<Row>> Store::query_writer(std::string_view sql, const Params& params) {
  std::lock_guard lock(m_mu);
  if (!m_db) {
    return Error{"The database is closed."};
  }
  return m_db->query(sql, params);
}

Result<std::vector<Row>> Store::query_one(std::string_view sql, const Params& params) {
  auto r = query(sql, params);
  // All rows are still fetched and then trimmed to the first one, so a large result still costs a
  // full read.
  if (r && r.value().size() > 1) {
    r.value().erase(r.value().begin() + 1, r.value().end());
  }
  return r;
}

Status Store::transaction(const std::function<Status(Db&)>& fn) {
  if (auto r = reentrant(this); !r) {
    return r;
  }
  std::lock_guard lock(m_mu);
  if (!m_db) {
    return Error{"The database is closed."};
  }
  // Sets the marker for the whole time fn runs and clears it on every exit, including a failed
  // BEGIN and an exception.
  struct Inside {
    explicit Inside(const Store* s) { t_in_transaction = s; }
    ~Inside() { t_in_transaction = nullptr; }
  } inside(this);
  // BEGIN IMMEDIATE takes the write lock up front, so the busy wait happens here rather than part
  // way through fn.
  if (auto b = m_db->exec("BEGIN IMMEDIATE"); !b) {
    return Error{b.error()};
  }
  Status s = Error{"The operation failed."};
  // Exceptions from fn become an Error, so they roll back instead of leaving a transaction open on
  // the shared writer connection.
  try {
    s = fn(*m_db);
  } catch (const std::exception& e) {
    s = Error{e.what()};
  } catch (...) {
    s = Error{"The operation failed."};
  }
  if (s) {
    // A failed COMMIT can leave the transaction open, so ROLLBACK ends it before the next caller
    // takes m_mu. Its own result is ignored.
    if (auto c = m_db->exec("COMMIT"); !c) {
      m_db->exec("ROLLBACK");
      return Error{c.error()};
    }
    return s;
  }
  m_db->exec("ROLLBACK");
  return s;
}

void Store::close() {
  // Each reader is closed under its lock, so a query running on it finishes first. Queries after
  // this fall through to the writer and get "The database is closed."
  for (auto& r : m_readers) {
    std::lock_guard lock(r->mu);
    r->db.reset();
  }
  std::lock_guard lock(m_mu);
  if (m_db) {
    // A TRUNCATE checkpoint copies the WAL content into the main file and truncates the WAL to
    // zero bytes. The null out-parameters skip the frame counts.
    sqlite3_wal_checkpoint_v2(m_db->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    m_db.reset();
  }
}

// Uses system_clock, so the result follows changes to the wall clock.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ruvo::server::store
