/*
 * Table-driven tests for confined access to a project folder, plus the rules and persistence of
 * the workspace attachment. Most tests build a fresh Layout, with a real temporary tree holding
 * `ws` and a sibling `outside`, and then check that opening, reading, previewing, listing, writing
 * and walking stay inside `ws`. The refusal tests also check which FsErrorKind each refusal
 * carries. The race test runs a thread that keeps swapping a file for a link while the main thread
 * reads and writes through the folder. The last two tests cover check_connect_path and a
 * WorkspaceState reopened over the same store.
 */
#include "workspace/confined.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "workspace/state.h"
#include "workspace/test_folder.h"

namespace ruvo::server::workspace {
namespace {

using testing::TempFolder;

// The project folder `ws` sits beside a folder `outside` holding a secret.
struct Layout {
  // Members are destroyed in reverse order, so `folder` is released before `tmp` removes the tree
  // it points into.
  TempFolder tmp;
  std::shared_ptr<const Folder> folder;
  Layout() {
    tmp.write("outside/secret.txt", "SECRET");
    tmp.write("ws/inside.txt", "INSIDE");
    tmp.write("ws/sub/inside2.txt", "INSIDE2");
    // `.value()` assumes the open succeeds; every test below relies on a valid folder.
    folder = Folder::open(tmp / "ws").value();
  }
  // Absolute path strings under `ws`, needed for absolute link targets and for the raw syscalls of
  // the race test.
  std::string ws(const std::string& rel) const { return (tmp / "ws" / rel).string(); }
};

// Each row is checked through two routes, open_at and read_bytes, and both must agree on refusal
// kind or content.
TEST(Confined, OpenerAllowsOrRefusesEachPath) {
  struct Row {
    const char* what;
    std::function<void(const Layout&)> setup;
    std::string rel;
    std::optional<FsErrorKind> refused;  // nullopt: allowed
    const char* content;                 // what an allowed open reads
  };
  // The NUL row passes an explicit length of 22 (10 for "inside.txt", 1 for the NUL, 11 for
  // "/etc/passwd"). Without that length the string would end at the NUL and the open would be
  // allowed. The absolute link row is refused as Outside even though its target lies inside `ws`.
  const std::vector<Row> rows = {
      {"parent", nullptr, "../x", FsErrorKind::BadPath, ""},
      {"climbing out through a folder", nullptr, "sub/../../x", FsErrorKind::BadPath, ""},
      {"absolute", nullptr, "/etc/passwd", FsErrorKind::BadPath, ""},
      {"NUL", nullptr, std::string("inside.txt\0/etc/passwd", 22), FsErrorKind::BadPath, ""},
      {"link to /etc", [](const Layout& l) { l.tmp.link("ws/etc", "/etc"); }, "etc/passwd",
       FsErrorKind::Outside, ""},
      {"link to ../outside", [](const Layout& l) { l.tmp.link("ws/up", "../outside"); },
       "up/secret.txt", FsErrorKind::Outside, ""},
      {"absolute link pointing inside",
       [](const Layout& l) { l.tmp.link("ws/abs", l.ws("inside.txt")); }, "abs",
       FsErrorKind::Outside, ""},
      {"chain a>b>c>outside",
       [](const Layout& l) {
         // Traced: ws/a to ws/b to ws/sub/c, whose "../../" is taken from ws/sub and so climbs to
         // the temp root and then into outside/secret.txt.
         l.tmp.link("ws/a", "b");
         l.tmp.link("ws/b", "sub/c");
         l.tmp.link("ws/sub/c", "../../outside/secret.txt");
       },
       "a", FsErrorKind::Outside, ""},
      {"chain staying inside",
       [](const Layout& l) {
         // Traced: ws/sub/b resolves "../sub/inside2.txt" from ws/sub back to ws/sub/inside2.txt,
         // so the chain ends inside and the read gives "INSIDE2".
         l.tmp.link("ws/a", "sub/b");
         l.tmp.link("ws/sub/b", "../sub/inside2.txt");
       },
       "a", std::nullopt, "INSIDE2"},
      {"loop",
       [](const Layout& l) {
         // A link loop is expected to be reported as Outside, not as a separate kind.
         l.tmp.link("ws/l1", "l2");
         l.tmp.link("ws/l2", "l1");
       },
       "l1", FsErrorKind::Outside, ""},
      {"link to /proc/self/root", [](const Layout& l) { l.tmp.link("ws/proc", "/proc/self/root"); },
       "proc/etc/hostname", FsErrorKind::Outside, ""},
      {"folder swapped for a link to outside",
       [](const Layout& l) {
         // The first open succeeds while `swap` is a real folder; the folder is then replaced by a
         // link, so the later open must resolve the path again and find the link.
         l.tmp.write("ws/swap/secret.txt", "INSIDE");
         // An ASSERT inside the lambda only returns from the lambda, so a failure here is recorded
         // but the row still runs.
         ASSERT_TRUE(l.folder->open_at("swap/secret.txt", O_RDONLY).ok());
         std::filesystem::remove_all(l.tmp / "ws/swap");
         l.tmp.link("ws/swap", "../outside");
       },
       "swap/secret.txt", FsErrorKind::Outside, ""},
      {"plain file", nullptr, "inside.txt", std::nullopt, "INSIDE"},
      {"file in a subfolder with ./", nullptr, "./sub/inside2.txt", std::nullopt, "INSIDE2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh Layout per row is required because rows reuse link names such as `ws/a`, which would
    // otherwise already exist.
    Layout l;
    if (row.setup) {
      row.setup(l);
    }
    auto fd = l.folder->open_at(row.rel, O_RDONLY);
    auto bytes = read_bytes(*l.folder, row.rel);
    // For a refused row, both results must be errors carrying the row's kind.
    if (row.refused) {
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error().kind, *row.refused) << fd.error().message;
      ASSERT_FALSE(bytes.ok());
      EXPECT_EQ(bytes.error().kind, *row.refused);
    } else {
      ASSERT_TRUE(fd.ok()) << fd.error().message;
      ASSERT_TRUE(bytes.ok()) << bytes.error().message;
      // The allowed content is checked only through read_bytes; the descriptor is just required to
      // open.
      EXPECT_EQ(bytes.value().bytes, row.content);
    }
  }
}

// Passes when the secret is never seen in any read or preview, is unchanged at the end, and at
// least one read hit the planted link.
TEST(Confined, SwapRaceNeverReadsOrWritesOutside) {
  Layout l;
  l.tmp.write("ws/target", "INSIDE");
  std::atomic<bool> stop{false};
  const std::string target = l.ws("target");
  // `.other` starts as a link to the secret, so each exchange flips `target` between the real file
  // and that link.
  const std::string other = l.ws(".other");
  const std::string fresh = l.ws(".fresh-link");
  const std::string secret = (l.tmp / "outside/secret.txt").string();
  ::symlink(secret.c_str(), other.c_str());
  // Each swap is one atomic exchange of the file and the link, so both states last alike.
  // A write of ours may replace the link by a file; the swapper then plants a new one.
  std::thread swapper([&] {
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      // Unpaced, the rename storm makes every scoped lookup on the machine fail as a race:
      // safe, but then no read would see the file state at all.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      // Both paths being plain files means a write replaced the link. The new link is made under a
      // spare name and renamed over `.other`, so `.other` is never missing while the swap goes on.
      struct stat a {
      }, b{};
      if (::lstat(target.c_str(), &a) == 0 && ::lstat(other.c_str(), &b) == 0 &&
          !S_ISLNK(a.st_mode) && !S_ISLNK(b.st_mode)) {
        ::symlink(secret.c_str(), fresh.c_str());
        std::rename(fresh.c_str(), other.c_str());
      }
    }
  });
  int reads_ok = 0;
  int refused = 0;
  // Loops 3000 times; each iteration reads, previews and writes once while the swapper keeps
  // running.
  for (int i = 0; i < 3000; ++i) {
    auto bytes = read_bytes(*l.folder, "target");
    // Only Outside refusals are counted; other failures, such as a lookup lost to the race, fall
    // into neither counter.
    if (!bytes.ok() && bytes.error().kind == FsErrorKind::Outside) {
      ++refused;
    }
    if (bytes.ok()) {
      ++reads_ok;
      EXPECT_EQ(bytes.value().bytes.find("SECRET"), std::string::npos);
    }
    auto preview = read_preview(*l.folder, "target");
    if (preview.ok()) {
      EXPECT_EQ(preview.value().find("SECRET"), std::string::npos);
    }
    // The write's result is ignored: success or refusal are both acceptable, and the check that
    // matters is that the secret is unchanged afterwards.
    write_file(*l.folder, "target", "WRITTEN");
  }
  stop = true;
  swapper.join();
  // The secret must hold its first content, so no write went through the link.
  EXPECT_EQ(l.tmp.read("outside/secret.txt"), "SECRET");
  // The link really was in place during the run (how many reads found the file varies).
  EXPECT_GT(refused, 0);
  // Printed only for information, because how many reads land on the file depends on timing.
  std::printf("swap race: %d reads, %d refused as leading outside\n", reads_ok, refused);
}

// Folders come before files, and each group is sorted by byte, so "A.txt" precedes "b.txt". Links
// show as the type they resolve to inside `ws`. The link to outside, the dangling link, the name
// that is not UTF-8 and the FIFO are all left out.
TEST(Confined, ListingOrderTypesAndWhatIsLeftOut) {
  Layout l;
  l.tmp.write("ws/b.txt", "b");
  l.tmp.write("ws/A.txt", "a");
  l.tmp.mkdir("ws/zdir");
  l.tmp.link("ws/to_sub", "sub");
  l.tmp.link("ws/to_file", "inside.txt");
  l.tmp.link("ws/out", "../outside");
  l.tmp.link("ws/dangling", "nothing");
  l.tmp.write("ws/bad\xff name", "x");
  ::mkfifo(l.ws("fifo").c_str(), 0600);
  // An empty relative path lists the folder's root.
  auto entries = list(*l.folder, "");
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  std::vector<std::string> shown;
  for (const auto& e : entries.value()) {
    shown.push_back((e.is_dir ? "d:" : "f:") + e.path);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"d:sub", "d:to_sub", "d:zdir", "f:A.txt", "f:b.txt",
                                             "f:inside.txt", "f:to_file"}));
  auto sub = list(*l.folder, "sub");
  ASSERT_TRUE(sub.ok());
  ASSERT_EQ(sub.value().size(), 1u);
  // Entry paths are relative to the folder's root, not to the listed subfolder.
  EXPECT_EQ(sub.value()[0].path, "sub/inside2.txt");
  // Listing through a link that leaves the folder is refused like an open.
  EXPECT_EQ(list(*l.folder, "out").error().kind, FsErrorKind::Outside);
}

TEST(Confined, PreviewShowsTextNotesBinaryAndCutsLargeFiles) {
  Layout l;
  l.tmp.write("ws/t.md", "hola\n");
  // The explicit length 7 keeps the NUL bytes that mark the file as binary; the note reports that
  // size.
  l.tmp.write("ws/bin", std::string("\x7f"
                                    "ELF\0\0\x01",
                                    7));
  // 10 bytes limit: "ñ" (2 bytes) straddles the cut and must not be split.
  l.tmp.write("ws/big.txt", "abcdefghi\xc3\xb1zzzz");
  EXPECT_EQ(read_preview(*l.folder, "t.md").value(), "hola\n");
  auto bin = read_preview(*l.folder, "bin");
  ASSERT_TRUE(bin.ok());
  EXPECT_EQ(bin.value(), "[Archivo binario de 7 bytes: no se muestra.]");
  // With a limit of 10, the two-byte character sits at bytes 9 and 10, so only the 9 bytes
  // "abcdefghi" are kept. The notice reports the full size, 9 + 2 + 4 = 15 bytes.
  auto big = read_preview(*l.folder, "big.txt", 10);
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big.value().starts_with("abcdefghi\n[Archivo cortado")) << big.value();
  EXPECT_NE(big.value().find("15 bytes"), std::string::npos);
  // Previewing a folder is a type error, not a read failure.
  EXPECT_EQ(read_preview(*l.folder, "sub").error().kind, FsErrorKind::WrongType);
}

TEST(Confined, WritesAreAtomicKeepModeAndRefuseLinksAndGit) {
  Layout l;
  // The file starts with mode 0750, so the replacement written below must carry the old mode over.
  l.tmp.write("ws/run.sh", "old", 0750);
  l.tmp.link("ws/link", "inside.txt");
  ASSERT_TRUE(write_file(*l.folder, "run.sh", "new").ok());
  EXPECT_EQ(l.tmp.read("ws/run.sh"), "new");
  EXPECT_EQ(l.tmp.mode("ws/run.sh"), 0750u);

  // Missing parent folders are created, and a new file reports WriteKind::Created.
  auto created = write_file(*l.folder, "deep/er/n.txt", "x");
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_EQ(created.value(), WriteKind::Created);
  EXPECT_EQ(l.tmp.read("ws/deep/er/n.txt"), "x");

  struct Refusal {
    const char* rel;
    FsErrorKind kind;
  };
  // Writing through a link is refused even though this link points inside `ws`. A `.git` component
  // is refused in any letter case and at any depth. Climbing out is a path error, and writing over
  // a folder is a type error.
  for (const auto& [rel, kind] : std::vector<Refusal>{{"link", FsErrorKind::Refused},
                                                      {".git/config", FsErrorKind::Refused},
                                                      {"sub/.GIT/hooks/x", FsErrorKind::Refused},
                                                      {"../x", FsErrorKind::BadPath},
                                                      {"sub", FsErrorKind::WrongType}}) {
    SCOPED_TRACE(rel);
    auto w = write_file(*l.folder, rel, "evil");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().kind, kind);
  }
  // The link's target keeps its content, so the refused write did not follow the link.
  EXPECT_EQ(l.tmp.read("ws/inside.txt"), "INSIDE");
  EXPECT_FALSE(l.tmp.exists("ws/.git"));
  // No temporary file left behind.
  for (const auto& e : std::filesystem::directory_iterator(l.tmp / "ws")) {
    // Temporary files named with ".ruvo-" must be gone after both the successful and the refused
    // writes.
    EXPECT_EQ(e.path().filename().string().find(".ruvo-"), std::string::npos);
  }
}

// The `loop` link points at `ws` itself, so following it would revisit the tree without end; the
// walk reports only real files outside `.git`.
TEST(Confined, WalkSkipsLinksAndGit) {
  Layout l;
  l.tmp.write("ws/.git/config", "x");
  l.tmp.link("ws/out", "../outside");
  l.tmp.link("ws/loop", ".");
  std::vector<std::string> seen;
  ASSERT_TRUE(walk_files(*l.folder, "", [&](const std::string& rel, int) {
                seen.push_back(rel);
                return true;
              }).ok());
  // The two files come back in this order: "inside.txt", then "sub/inside2.txt".
  EXPECT_EQ(seen, (std::vector<std::string>{"inside.txt", "sub/inside2.txt"}));
}

TEST(WorkspaceState, ConnectRules) {
  TempFolder tmp;
  tmp.mkdir("home/proj");
  tmp.mkdir("data/inner");
  tmp.write("home/file", "x");
  const auto home = tmp / "home";
  const auto data = tmp / "data";
  struct Row {
    std::string input;
    std::optional<FsErrorKind> refused;
    std::string held;
  };
  // The held path is the expanded input, not a resolved one. The fifth row climbs above the root
  // and resolves to "/", so it is refused like "/" itself. The data folder and anything under it
  // are refused too.
  const std::vector<Row> rows = {
      {"~/proj", std::nullopt, (home / "proj").string()},
      {(home / "proj").string(), std::nullopt, (home / "proj").string()},
      {"proj", FsErrorKind::BadPath, ""},
      {"/", FsErrorKind::Refused, ""},
      {(tmp / "home/../..").string() + "/../../../..", FsErrorKind::Refused, ""},
      {data.string(), FsErrorKind::Refused, ""},
      {(data / "inner").string(), FsErrorKind::Refused, ""},
      {(home / "file").string(), FsErrorKind::WrongType, ""},
      {(home / "missing").string(), FsErrorKind::NotFound, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    // `home` serves both for "~" expansion and as the root of the accepted folders; `data` is the
    // folder that must not be attached.
    auto r = check_connect_path(row.input, home, data);
    if (row.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, *row.refused);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value().string(), row.held);
    }
  }
}

TEST(WorkspaceState, AttachmentSurvivesRestartAndDefaultsToDataFolder) {
  TempFolder tmp;
  tmp.mkdir("proj");
  auto opened = store::Store::open(tmp / "db");
  auto& db = opened.value();
  {
    // With nothing attached, current() falls back to data/workspace, creating it.
    auto state = WorkspaceState::open(db.get(), tmp / "data", tmp.path(), Connecting::Allowed);
    ASSERT_TRUE(state.ok());
    auto& s = *state.value();
    EXPECT_FALSE(s.view().connected);
    EXPECT_TRUE(s.view().can_connect);
    EXPECT_EQ(s.current().value()->path(), tmp / "data/workspace");
    // Connecting stores the path; the state is destroyed when the block closes.
    ASSERT_TRUE(s.connect((tmp / "proj").string()).ok());
  }
  // A second state over the same database reopens the stored folder.
  auto again = WorkspaceState::open(db.get(), tmp / "data", tmp.path(), Connecting::Allowed);
  auto v = again.value()->view();
  EXPECT_TRUE(v.connected);
  EXPECT_EQ(v.name, "proj");
  EXPECT_EQ(v.path, (tmp / "proj").string());
  // Disconnecting clears the stored row as well as the in-memory folder.
  ASSERT_TRUE(again.value()->disconnect().ok());
  EXPECT_FALSE(again.value()->view().connected);

  // Without a store and with connecting disabled, connect is refused before the path is examined.
  auto off = WorkspaceState::open(nullptr, tmp / "data", tmp.path(), Connecting::Disabled);
  EXPECT_FALSE(off.value()->view().can_connect);
  EXPECT_EQ(off.value()->connect((tmp / "proj").string()).error().kind, FsErrorKind::Refused);
}

}  // namespace
}  // namespace ruvo::server::workspace
