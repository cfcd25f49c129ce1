/*
 * Runs start_backend and stop_backend against a shell script placed beside a fake executable in a
 * fresh temporary directory. Standard output and error go to files there, which the tests read
 * back. The relay writes on its own thread, so results are polled with a bounded wait. The tests
 * cover the relayed lines, the single failure line, killing the process, and the slot keeping only
 * its first handle.
 */
#include "backend/launcher.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ruvo::backend {
namespace {

namespace fs = std::filesystem;

class StartBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern then names the created directory.
    char pattern[] = "/tmp/ruvo-launch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_out = open_file("out");
    m_err = open_file("err");
  }
  void TearDown() override {
    close(m_out);
    close(m_err);
    fs::remove_all(m_dir);
  }

  int open_file(const std::string& name) {
    // O_CLOEXEC keeps these descriptors from staying open in the spawned backend across exec.
    return ::open((m_dir / name).c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
  }

  void write_backend(const std::string& script) {
    // Placed beside m_dir/ruvo, so the Posix naming rule resolves to this script.
    const fs::path path = m_dir / "ruvo-backend";
    // The temporary stream closes at the end of the statement, so the script is complete before
    // chmod.
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), 0755);
  }

  std::string read(const std::string& name) {
    std::ifstream in(m_dir / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The relay runs on its own thread: wait, bounded, until `name` holds `expected`.
  bool wait_for(const std::string& name, const std::string& expected) {
    // At most 500 polls of 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (read(name) == expected) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path m_dir;
  int m_out = -1;
  int m_err = -1;
  platform::StateStore m_state;
};

TEST_F(StartBackend, StartsBesideTheExecutableAndRelaysItsLines) {
  // "$#" shows that no arguments are passed, "pwd" shows the inherited working directory, and
  // "exec sleep" keeps the process alive until it is stopped.
  write_backend("echo \"args=$# cwd=$(pwd)\"; printf 'hola\\r\\n'; exec sleep 60\n");
  start_backend(m_state, (m_dir / "ruvo").string(), m_out, m_err);
  ASSERT_NE(m_state.try_get<BackendChildSlot>(), nullptr);
  // Each line keeps its own terminator and gains the relay's line feed, so "hola\r\n" ends in
  // "\r\n\n".
  const std::string expected =
      "[backend] args=0 cwd=" + fs::current_path().string() + "\n\n[backend] hola\r\n\n";
  EXPECT_TRUE(wait_for("out", expected)) << read("out");
  stop_backend(m_state);
  EXPECT_EQ(read("err"), "");
  // The slot is emptied once; a second stop finds nothing to do.
  EXPECT_EQ(m_state.get<BackendChildSlot>().take(), nullptr);
  stop_backend(m_state);
}

TEST_F(StartBackend, MissingBackendIsOneLineAndNoSlot) {
  // No script is written, so the spawn fails and adopt returns before any slot is created.
  start_backend(m_state, (m_dir / "ruvo").string(), m_out, m_err);
  EXPECT_EQ(read("err"),
            "[backend] no se pudo iniciar el backend local: No such file or directory\n");
  EXPECT_EQ(m_state.try_get<BackendChildSlot>(), nullptr);
  stop_backend(m_state);
}

TEST_F(StartBackend, UnknownExecutableIsReported) {
  start_backend(m_state, platform::fail("Permission denied"), m_out, m_err);
  start_backend(m_state, std::string("ruvo"), m_out, m_err);
  EXPECT_EQ(read("err"),
            "[backend] sidecar no encontrado: Permission denied\n"
            "[backend] sidecar no encontrado: current executable path has no parent\n");
}

TEST_F(StartBackend, StopKillsTheBackend) {
  // "exec" keeps the shell's pid for sleep, so "$$" is the pid that stop must kill.
  write_backend("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60\n");
  start_backend(m_state, (m_dir / "ruvo").string(), m_out, m_err);
  std::string pid;
  for (int i = 0; i < 500 && pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid = read("pid");
  }
  ASSERT_FALSE(pid.empty());
  stop_backend(m_state);
  // The service reaps it, so the process entry disappears entirely.
  const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists(proc);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(BackendChildSlot, KeepsTheFirstHandle) {
  platform::StateStore state;
  // manage accepts the first slot only; the kept slot is still empty.
  EXPECT_TRUE(state.manage(BackendChildSlot{}));
  EXPECT_FALSE(state.manage(BackendChildSlot{}));
  EXPECT_EQ(state.get<BackendChildSlot>().take(), nullptr);
}

}  // namespace
}  // namespace ruvo::backend
