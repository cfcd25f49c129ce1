/*
 * Checks find_processes two ways: on a fake /proc tree in a temporary folder, where each matching
 * rule gets its own row, and on the real /proc with a forked child running under the backend's
 * name. Neither test kills anything but its own child.
 */
#include "backend/sweep.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace ruvo::backend {
namespace {

namespace fs = std::filesystem;

class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/ruvo-proc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
  }
  void TearDown() override { fs::remove_all(m_root); }

  // One process folder as the kernel shows it; an empty `status` leaves the file out.
  void add(const std::string& id, const std::string& comm, const std::string& status) {
    fs::create_directories(m_root / id);
    std::ofstream(m_root / id / "comm") << comm;
    if (!status.empty()) {
      std::ofstream(m_root / id / "status") << status;
    }
  }

  // Only the first of the four ids, the real one, decides a match, so rows 102 and 103 vary it
  // against the other three.
  static std::string status_with_uids(const std::string& uids) {
    return "Name:\truvo-backend\nState:\tS (sleeping)\nPid:\t1\nUid:\t" + uids +
           "\nGid:\t0\t0\t0\t0\n";
  }

  fs::path m_root;
};

TEST_F(FakeProc, OnlyThisUsersBackendsByExactNameAndRealUid) {
  const struct {
    const char* id;
    const char* comm;
    std::string status;
    bool found;
  } processes[] = {
      {"100", "ruvo-backend\n", status_with_uids("1000\t1000\t1000\t1000"), true},
      {"101", "ruvo-backend\n", status_with_uids("1001\t1001\t1001\t1001"), false},  // another user
      {"102", "ruvo-backend\n", status_with_uids("1001\t1000\t1000\t1000"), false},  // setuid to us
      {"103", "ruvo-backend\n", status_with_uids("1000\t0\t0\t0"), true},            // ours, raised
      {"104", "ruvo-backend-x\n", status_with_uids("1000\t1000\t1000\t1000"), false},
      {"105", "ruvo\n", status_with_uids("1000\t1000\t1000\t1000"), false},
      {"106", "xruvo-backend\n", status_with_uids("1000\t1000\t1000\t1000"), false},
      {"107", "ruvo-backend\n", "", false},                       // vanished mid-read
      {"108", "ruvo-backend\n", "Name:\truvo-backend\n", false},  // no Uid line
      {"109", "ruvo-backend\n", status_with_uids("1000\t1000\t1000\t1000"), false},  // ourselves
      {"self", "ruvo-backend\n", status_with_uids("1000\t1000\t1000\t1000"), false},
      {"12ab", "ruvo-backend\n", status_with_uids("1000\t1000\t1000\t1000"), false},
  };
  std::vector<pid_t> expected;
  for (const auto& p : processes) {
    add(p.id, p.comm, p.status);
    if (p.found) {
      expected.push_back(static_cast<pid_t>(std::stol(p.id)));
    }
  }
  // Searching as uid 1000 with 109 as self drops row 109, which otherwise matches in every way.
  std::vector<pid_t> got = find_processes(m_root, "ruvo-backend", 1000, 109);
  // Directory iteration order is unspecified; the expected list is already ascending because the
  // table is.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(Sweep, FindsARealProcessOfThisUserAndNoOneElses) {
  // A program really called ruvo-backend, found through the real /proc.
  char pattern[] = "/tmp/ruvo-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const fs::path program = folder / "ruvo-backend";
  // Running a copy of sleep under this name makes the kernel's comm for the exec'd child read
  // ruvo-backend.
  fs::copy_file("/bin/sleep", program);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit keeps a child whose exec failed from running the rest of the test binary.
    execl(program.c_str(), "ruvo-backend", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<pid_t> mine;
  // Before exec the child's comm is still the test binary's name; 200 polls at 5 ms wait up to a
  // second.
  for (int i = 0; i < 200; ++i) {  // until the exec has renamed the child
    mine = find_processes("/proc", "ruvo-backend", getuid(), getpid());
    if (std::find(mine.begin(), mine.end(), pid) != mine.end()) {
      break;
    }
    usleep(5000);
  }
  // Under another user id the child must not be found; self 0 excludes nothing here.
  const std::vector<pid_t> others = find_processes("/proc", "ruvo-backend", getuid() + 1, 0);
  // Killing and reaping first leaves no sleep process or zombie behind, whatever the checks then
  // report.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fs::remove_all(folder);
  EXPECT_NE(std::find(mine.begin(), mine.end(), pid), mine.end());
  EXPECT_EQ(std::find(others.begin(), others.end(), pid), others.end());
}

}  // namespace
}  // namespace ruvo::backend
