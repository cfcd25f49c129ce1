/*
 * Runs Store against a fresh database file in a temporary directory for each test. The tests check
 * that migrations are applied once across reopening, that parameters are stored byte for byte,
 * that failed transactions and failed migration steps roll back, that reads and writing queries
 * are routed correctly, and that reentrant calls from inside a transaction are refused.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ruvo::server::store {
namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/ruvo-store-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Two steps in order: the second alters the table the first creates, and its default 7 is what
// ParametersAreStoredVerbatim reads back from n.
constexpr Migration k_steps[] = {
    {"001", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"},
    {"002", "ALTER TABLE t ADD COLUMN n INTEGER NOT NULL DEFAULT 7;"},
};

TEST(Store, MigrationsRunOnceAcrossReopenAndWalIsOn) {
  TempDir dir;
  // The second round reopens the same file. migrate must find both steps recorded and skip them,
  // so the count stays 2 instead of failing or growing.
  for (int round = 0; round < 2; ++round) {
    auto s = Store::open(dir.path / "db");
    ASSERT_TRUE(s.ok()) << s.error();
    auto m = s.value()->migrate("fam", k_steps);
    ASSERT_TRUE(m.ok()) << m.error();
    auto mode = s.value()->query("PRAGMA journal_mode");
    EXPECT_EQ(mode.value()[0].text(0), "wal");
    auto count = s.value()->query("SELECT COUNT(*) FROM schema_migrations WHERE family = 'fam'");
    EXPECT_EQ(count.value()[0].integer(0), 2);
  }
}

TEST(Store, ParametersAreStoredVerbatim) {
  TempDir dir;
  auto s = Store::open(dir.path / "db");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.value()->migrate("fam", k_steps).ok());
  // Quotes, a statement terminator, a comment marker, a placeholder mark, a backslash and a
  // multibyte euro sign. Bound as a value, none of it is parsed as SQL.
  const std::string nasty = "'); DROP TABLE t; -- \" ? %s \\ \xe2\x82\xac";
  ASSERT_TRUE(s.value()->exec("INSERT INTO t (v) VALUES (?)", {nasty}).ok());
  auto rows = s.value()->query("SELECT v, n FROM t WHERE v = ?", {nasty});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].text(0), nasty);
  EXPECT_EQ(rows.value()[0].integer(1), 7);
}

TEST(Store, FailedTransactionRollsBackAndBadStepStopsMigration) {
  TempDir dir;
  auto s = Store::open(dir.path / "db");
  ASSERT_TRUE(s.value()->migrate("fam", k_steps).ok());
  auto st = s.value()->transaction([](Db& db) -> Status {
    // The insert's result is ignored; returning an Error must alone roll it back, which is why the
    // count below is 0.
    db.exec("INSERT INTO t (v) VALUES ('x')");
    return Error{"nope"};
  });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(s.value()->query("SELECT COUNT(*) FROM t").value()[0].integer(0), 0);
  // The first statement succeeds inside the step's transaction and the second fails, so the
  // rollback must take table u with it.
  constexpr Migration bad[] = {{"001", "CREATE TABLE u (a); THIS IS NOT SQL;"}};
  EXPECT_FALSE(s.value()->migrate("other", bad).ok());
  // The broken step left nothing behind, so a fixed build can apply it later.
  EXPECT_FALSE(s.value()->query("SELECT * FROM u").ok());
}

TEST(Store, ReadsSeeCommittedWritesAndWritingQueriesGoToTheWriter) {
  TempDir dir;
  auto s = Store::open(dir.path / "db");
  ASSERT_TRUE(s.value()->migrate("fam", k_steps).ok());
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.value()->exec("INSERT INTO t (v) VALUES (?)", {std::to_string(i)}).ok());
    // Every reader connection in turn sees the row just committed.
    auto n = s.value()->query("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value()[0].integer(0), i + 1);
  }
  // RETURNING makes the statement give rows but also write, so the reader declines it and query
  // sends it to the writer. The following read confirms that the change was stored.
  auto upd = s.value()->query("UPDATE t SET n = 9 WHERE v = ? RETURNING id", {std::string("3")});
  ASSERT_TRUE(upd.ok()) << upd.error();
  ASSERT_EQ(upd.value().size(), 1u);
  EXPECT_EQ(s.value()->query("SELECT n FROM t WHERE v = '3'").value()[0].integer(0), 9);
}

}  // namespace
}  // namespace ruvo::server::store

namespace ruvo::server::store {
namespace {

TEST(Store, UsingTheStoreInsideItsOwnTransactionFailsAtOnce) {
  char tmpl[] = "/tmp/ruvo-store-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto opened = Store::open(dir / "t.db");
  ASSERT_TRUE(opened.ok());
  Store& store = *opened.value();
  // The table is created outside any transaction, so this call is allowed.
  ASSERT_TRUE(store.exec("CREATE TABLE t (v INTEGER)").ok());
  std::vector<std::string> inner;
  auto outer = store.transaction([&](Db& db) -> Status {
    // This insert goes through the transaction's Db, so it is the one that commits.
    db.exec("INSERT INTO t (v) VALUES (1)");
    // Each of these would deadlock or read around the open transaction.
    if (auto r = store.exec("INSERT INTO t (v) VALUES (2)"); !r) {
      inner.push_back(r.error());
    }
    if (auto r = store.query("SELECT v FROM t"); !r) {
      inner.push_back(r.error());
    }
    if (auto r = store.transaction([](Db&) -> Status { return Ok{}; }); !r) {
      inner.push_back(r.error());
    }
    return Ok{};
  });
  // Each refused inner call only returns an error and leaves the open transaction alone, so the
  // outer one still commits.
  EXPECT_TRUE(outer.ok());
  EXPECT_EQ(inner.size(), 3u);
  // The outer work committed; the store is usable again afterwards.
  auto rows = store.query("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(rows.ok());
  // Only the value inserted through db is stored; the store.exec of value 2 never ran.
  EXPECT_EQ(rows.value()[0].integer(0), 1);
  store.close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ruvo::server::store
