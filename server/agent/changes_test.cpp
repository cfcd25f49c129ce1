/*
 * Tests the hunk text of unified_diff and the ChangeLog's write, list, diff and revert against a
 * temporary folder and database. A fixture builds a fresh store, log and workspace for each case,
 * with a clock that ticks on every call. The revert cases run from a table: each sets up changes
 * and possibly hand edits, reverts one change, and checks the files, the remaining rows, and that
 * a finished revert cannot be repeated.
 */
#include "agent/changes.h"

#include <gtest/gtest.h>

#include "workspace/test_folder.h"

namespace ruvo::server::agent {
namespace {

using testing::TempFolder;

TEST(ChangeDiffText, HunksOnlyForEachKindOfChange) {
  struct Row {
    const char* what;
    std::string before;
    std::string after;
    std::string diff;
  };
  // One case per hunk shape: both counts zero on one side, context around a change, a bare last
  // line, and identical texts, which produce no output.
  const std::vector<Row> rows = {
      {"create", "", "hola\n", "@@ -0,0 +1,1 @@\n+hola\n"},
      {"edit", "a\nb\nc\n", "a\nB\nc\n", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"to empty", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"no final newline", "a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"same", "x\n", "x\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(unified_diff(row.before, row.after), row.diff);
  }
}

struct Fixture {
  TempFolder tmp;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<ChangeLog> log;
  std::shared_ptr<const workspace::Folder> folder;
  // Starts at 100 and goes up by one on each call, so every row gets its own created_at.
  std::int64_t now = 100;
  Fixture() {
    tmp.mkdir("ws");
    db = std::move(store::Store::open(tmp / "db").value());
    log = std::move(ChangeLog::open(*db, [this] { return now++; }).value());
    folder = workspace::Folder::open(tmp / "ws").value();
  }
  // Returns the id of the account's newest change, which list puts first; this holds only while
  // that account makes no other change in between.
  std::string write(const std::string& rel, const std::string& bytes,
                    const std::string& account = "ana") {
    EXPECT_TRUE(log->write(*folder, account, rel, bytes).ok());
    return log->list(account, *folder).value().front().id;
  }
};

TEST(ChangeLog, ListsTheCallersChangesNewestFirstAndDiffsAgainstNow) {
  Fixture f;
  f.tmp.write("ws/old.txt", "uno\n");
  std::string created = f.write("notas.md", "hola\n");
  // The "./" spelling is normalized away, so the listed path is "old.txt".
  std::string edited = f.write("./old.txt", "dos\n");
  // Bob's change is logged in the same workspace but must stay out of Ana's list.
  f.write("x", "y", "bob");
  auto list = f.log->list("ana", *f.folder).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, edited);
  EXPECT_EQ(list[0].action, "edit");
  EXPECT_EQ(list[0].path, "old.txt");
  EXPECT_EQ(list[1].action, "create");
  EXPECT_EQ(std::get<ChangeDiff>(f.log->diff("ana", *f.folder, created)).diff,
            "@@ -0,0 +1,1 @@\n+hola\n");
  // Emptied by hand: a create's empty previous now matches the file, so the diff is empty.
  f.tmp.write("ws/notas.md", "");
  EXPECT_EQ(std::get<ChangeDiff>(f.log->diff("ana", *f.folder, created)).diff, "");
  // Bob cannot see Ana's change because find_row filters by account.
  EXPECT_EQ(std::get<ChangeError>(f.log->diff("bob", *f.folder, created)).kind,
            ChangeErrorKind::NotFound);
}

TEST(ChangeLog, FailedWriteLeavesNoRow) {
  Fixture f;
  f.tmp.mkdir("ws/dir");
  // Both writes fail, whether the check stops them or write_file does, and neither may leave a
  // row.
  EXPECT_FALSE(f.log->write(*f.folder, "ana", "dir", "x").ok());
  EXPECT_FALSE(f.log->write(*f.folder, "ana", ".git/config", "x").ok());
  EXPECT_TRUE(f.log->list("ana", *f.folder).value().empty());
}

TEST(ChangeLog, RevertRestoresOrDeletesAndRefusesHandEdits) {
  struct Row {
    const char* what;
    std::function<void(Fixture&, std::vector<std::string>&)> act;  // ids of changes made
    size_t revert;                                                 // index into ids
    std::string restored;  // "restored", "deleted" or "" for a conflict
    std::function<void(Fixture&)> check;
  };
  const std::vector<Row> rows = {
      {"created file goes", [](Fixture& f, auto& ids) { ids.push_back(f.write("n.md", "hola")); },
       0, "deleted", [](Fixture& f) { EXPECT_FALSE(f.tmp.exists("ws/n.md")); }},
      {"edit gets bytes and mode back",
       [](Fixture& f, auto& ids) {
         f.tmp.write("ws/run.sh", "v1\n", 0755);
         ids.push_back(f.write("run.sh", "v2\n"));
         ::chmod((f.tmp / "ws/run.sh").c_str(), 0600);
       },
       0, "restored",
       [](Fixture& f) {
         EXPECT_EQ(f.tmp.read("ws/run.sh"), "v1\n");
         EXPECT_EQ(f.tmp.mode("ws/run.sh"), 0755u);
       }},
      {"older change under newer ones",
       [](Fixture& f, auto& ids) {
         f.tmp.write("ws/a", "v1");
         ids.push_back(f.write("a", "v2"));
         // Reverting the first change of a must also retire the v3 change, since it is later on
         // the same path; b's change stays live.
         ids.push_back(f.write("a", "v3"));
         ids.push_back(f.write("b", "other"));
       },
       0, "restored",
       [](Fixture& f) {
         EXPECT_EQ(f.tmp.read("ws/a"), "v1");
         auto left = f.log->list("ana", *f.folder).value();
         ASSERT_EQ(left.size(), 1u);
         EXPECT_EQ(left[0].path, "b");
       }},
      {"hand-edited file is left alone",
       [](Fixture& f, auto& ids) {
         ids.push_back(f.write("h.txt", "agent"));
         // The file no longer matches the written hash, so the revert must be refused and the row
         // stays.
         f.tmp.write("ws/h.txt", "by hand");
       },
       0, "",
       [](Fixture& f) {
         EXPECT_EQ(f.tmp.read("ws/h.txt"), "by hand");
         EXPECT_EQ(f.log->list("ana", *f.folder).value().size(), 1u);
       }},
      {"deleted by hand is a conflict too",
       [](Fixture& f, auto& ids) {
         ids.push_back(f.write("d.txt", "agent"));
         std::filesystem::remove(f.tmp / "ws/d.txt");
       },
       0, "", [](Fixture& f) { EXPECT_FALSE(f.tmp.exists("ws/d.txt")); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each case gets its own fixture, so no rows or files carry over between cases.
    Fixture f;
    std::vector<std::string> ids;
    row.act(f, ids);
    auto r = f.log->revert("ana", *f.folder, ids[row.revert]);
    if (row.restored.empty()) {
      ASSERT_TRUE(std::holds_alternative<ChangeError>(r));
      EXPECT_EQ(std::get<ChangeError>(r).kind, ChangeErrorKind::Conflict);
    } else {
      // The streamed message shows the error's text when the revert fails instead of succeeding.
      ASSERT_TRUE(std::holds_alternative<Reverted>(r)) << std::get<ChangeError>(r).message;
      EXPECT_EQ(std::get<Reverted>(r).restored, row.restored);
    }
    row.check(f);
    // A retired change cannot be reverted twice.
    if (!row.restored.empty()) {
      EXPECT_EQ(std::get<ChangeError>(f.log->revert("ana", *f.folder, ids[row.revert])).kind,
                ChangeErrorKind::NotFound);
    }
  }
}

}  // namespace
}  // namespace ruvo::server::agent
