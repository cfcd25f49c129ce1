#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::platform {
namespace {

struct Collected {
  std::vector<ChildEvent> lines;  // Stdout and Stderr events in arrival order
  std::optional<ChildEvent> terminated;
};

Collected drain(ChildEvents& events) {
  Collected out;
  while (std::optional<ChildEvent> event = events.next()) {
    if (event->kind == ChildEvent::Kind::Terminated) {
      out.terminated = *event;
    } else if (event->kind != ChildEvent::Kind::Error) {
      out.lines.push_back(*event);
    }
  }
  return out;
}

SpawnedChild spawn_sh(const std::string& script, ParentDeath mode = ParentDeath::Ignore) {
  Result<SpawnedChild> spawned = spawn_piped("/bin/sh", {"-c", script}, mode);
  EXPECT_TRUE(spawned.ok()) << (spawned.ok() ? "" : spawned.error());
  return std::move(spawned).value();
}

TEST(ChildProcess, DeliversBothStreamsAsLinesAndEnds) {
  SpawnedChild c = spawn_sh("printf 'uno\\r\\n'; printf 'dos\\n' >&2; printf 'tres'; exit 7");
  Collected got = drain(*c.events);
  ASSERT_EQ(got.lines.size(), 3u);
  std::vector<std::string> out;
  std::string err;
  for (const ChildEvent& e : got.lines) {
    if (e.kind == ChildEvent::Kind::Stdout) {
      out.push_back(e.data);
    } else {
      err = e.data;
    }
  }
  EXPECT_EQ(out, (std::vector<std::string>{"uno\r\n", "tres"}));
  EXPECT_EQ(err, "dos\n");
  ASSERT_TRUE(got.terminated);
  EXPECT_EQ(got.terminated->code, 7);
}

TEST(ChildProcess, KeepsOrderWithinAStreamUnderBackPressure) {
  // Far more than a pipe holds, so the readers must wait on the single-slot queue.
  SpawnedChild c = spawn_sh("i=0; while [ $i -lt 20000 ]; do echo $i; i=$((i+1)); done");
  Collected got = drain(*c.events);
  ASSERT_EQ(got.lines.size(), 20000u);
  for (std::size_t i = 0; i < got.lines.size(); ++i) {
    ASSERT_EQ(got.lines[i].data, std::to_string(i) + "\n");
  }
}

TEST(ChildProcess, CutsLinesFromReadsOfTheCutterSize) {
  // One write (dd gathers it): a carriage return as the last byte of the first 8192, and a
  // line feed just after. Read 8192 bytes at a time, the carriage return ends a line because no line feed is
  // buffered yet; taking in more at once would wrongly join the two.
  const std::size_t before_cr = LineCutter::k_read_size - 1;
  SpawnedChild c = spawn_sh("{ head -c " + std::to_string(before_cr) +
                            " /dev/zero | tr '\\0' x; printf '\\ry\\n'; } | "
                            "dd bs=64k iflag=fullblock status=none");
  Collected got = drain(*c.events);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0].data, std::string(before_cr, 'x') + "\r");
  EXPECT_EQ(got.lines[1].data, "y\n");
}

constexpr ParentDeath k_both_modes[] = {ParentDeath::Ignore, ParentDeath::Terminate};

TEST(ChildProcess, MissingProgramFailsWithTheSystemText) {
  for (ParentDeath mode : k_both_modes) {
    Result<SpawnedChild> spawned = spawn_piped("/nonexistent/ruvo-backend", {}, mode);
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error(), "No such file or directory");
  }
}

TEST(ChildProcess, ChildThatMustDieWithItsParentGetsSigtermWhenTheSpawnerEnds) {
  // The signal follows the spawning thread, so a thread that ends stands in for a shell that
  // was killed. The child that may outlive us does not notice the same thing.
  std::optional<SpawnedChild> dying;
  std::optional<SpawnedChild> surviving;
  std::optional<ChildEvent> started;
  std::thread([&] {
    dying = spawn_sh("echo up; exec sleep 60", ParentDeath::Terminate);
    surviving = spawn_sh("echo up; exec sleep 60", ParentDeath::Ignore);
    started = dying->events->next();  // the child runs before its spawner ends
  }).join();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->data, "up\n");
  Collected got = drain(*dying->events);
  ASSERT_TRUE(got.terminated);
  EXPECT_EQ(got.terminated->signal, SIGTERM);

  std::optional<ChildEvent> first = surviving->events->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, ChildEvent::Kind::Stdout);
  ASSERT_TRUE(surviving->child->kill().ok());
  EXPECT_EQ(drain(*surviving->events).terminated->signal, SIGKILL);
}

TEST(ChildProcess, StandardInputStaysOpenUntilClosed) {
  SpawnedChild c = spawn_sh("cat; echo eof");
  c.child->close_stdin();
  Collected got = drain(*c.events);
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_EQ(got.lines[0].data, "eof\n");
}

TEST(ChildProcess, KillEndsTheChildAndIsHarmlessAfterItEnded) {
  SpawnedChild c = spawn_sh("echo ready; exec sleep 60");
  std::optional<ChildEvent> first = c.events->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "ready\n");
  ASSERT_TRUE(c.child->kill().ok());
  Collected got = drain(*c.events);
  ASSERT_TRUE(got.terminated);
  EXPECT_EQ(got.terminated->signal, SIGKILL);
  // Reaped by now: a second kill must not signal whatever holds that id next.
  EXPECT_TRUE(c.child->kill().ok());
}

TEST(ChildProcess, ChildStartsWithCleanSignalState) {
  // A blocked or ignored SIGTERM in the parent must not leak into the child.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);
  std::vector<SpawnedChild> children;
  for (ParentDeath mode : k_both_modes) {
    children.push_back(spawn_sh("grep -E '^Sig(Blk|Ign)' /proc/self/status", mode));
  }
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (SpawnedChild& c : children) {
    Collected got = drain(*c.events);
    ASSERT_EQ(got.lines.size(), 2u);
    // Only the classic signals matter; the C library keeps its own real-time ones.
    auto classic = [](const std::string& line) {
      return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 0x7fffffffULL;
    };
    EXPECT_EQ(classic(got.lines[0].data), 0u) << got.lines[0].data;
    EXPECT_EQ(classic(got.lines[1].data), 0u) << got.lines[1].data;
  }
}

TEST(ChildProcess, PipesDoNotLeakIntoOtherChildren) {
  SpawnedChild first = spawn_sh("cat >/dev/null; echo closed");
  // A second child must not hold the first one's stdin open.
  SpawnedChild second = spawn_sh("exec sleep 60");
  first.child->close_stdin();
  Collected got = drain(*first.events);
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_EQ(got.lines[0].data, "closed\n");
  ASSERT_TRUE(second.child->kill().ok());
  drain(*second.events);
}

TEST(ChildProcess, RunAndWaitReportsTheStatus) {
  Result<int> status = run_and_wait("sh", {"-c", "exit 3"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 3);
  EXPECT_FALSE(run_and_wait("no-such-program-ruvo", {}).ok());
}

TEST(ChildProcess, ClosedConsumerNeverBlocksProducers) {
  SpawnedChild c = spawn_sh("i=0; while [ $i -lt 5000 ]; do echo $i; i=$((i+1)); done");
  c.events->close();
  // With the queue closed the readers drain the pipes, the child exits on its own and the
  // stream ends instead of hanging.
  EXPECT_FALSE(c.events->next().has_value());
}

TEST(ChildProcess, CurrentExecutableIsThisTest) {
  Result<std::string> path = current_executable_path();
  ASSERT_TRUE(path.ok());
  EXPECT_NE(path->find("ruvo_platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace ruvo::platform
