#include "backend/relay.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ruvo::backend {
namespace {

const std::string k_fffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"ni\xC3\xB1o \xE2\x80\x94 \xF0\x9F\x98\x80", "ni\xC3\xB1o \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + k_fffd + "b"},
      {"\xFF\xFE", k_fffd + k_fffd},
      {"\xC3", k_fffd},                              // truncated at the end
      {"\xE2\x80z", k_fffd + "z"},                  // broken three-byte form: one U+FFFD
      {"\xF0\x9F\x98", k_fffd},                     // truncated four-byte form
      {"\xC0\xAF", k_fffd + k_fffd},                // overlong lead never starts a sequence
      {"\xE0\x80\x80", k_fffd + k_fffd + k_fffd},   // overlong three-byte form
      {"\xED\xA0\x80", k_fffd + k_fffd + k_fffd},   // surrogate
      {"\xF4\x90\x80\x80", k_fffd + k_fffd + k_fffd + k_fffd},  // above U+10FFFF
      {"\x80" "a", k_fffd + "a"},                    // lone continuation byte
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
  }
}

TEST(RelayLine, PrefixesAndKeepsTheLinesOwnTerminator) {
  EXPECT_EQ(relay_line("hola\r\n"), "[backend] hola\r\n\n");
  EXPECT_EQ(relay_line("hola\n"), "[backend] hola\n\n");
  EXPECT_EQ(relay_line("solo cr\r"), "[backend] solo cr\r\n");
  EXPECT_EQ(relay_line("sin fin"), "[backend] sin fin\n");
  EXPECT_EQ(relay_line("mal \xFF\n"), "[backend] mal " + k_fffd + "\n\n");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RelayEvents, RelaysBothStreamsInOrderToTheTarget) {
  auto spawned = platform::spawn_piped(
      "/bin/sh", {"-c", "printf 'uno\\r\\n'; printf 'dos\\377\\n' >&2; printf 'tres'"});
  ASSERT_TRUE(spawned.ok());
  char path[] = "/tmp/ruvo-relay-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  relay_events(*spawned->events, fd);
  close(fd);
  // The two streams are read apart, so only the order within each is fixed.
  std::string got = read_file(path);
  const std::string from_stderr = "[backend] dos" + k_fffd + "\n\n";
  const std::size_t at = got.find(from_stderr);
  ASSERT_NE(at, std::string::npos) << got;
  got.erase(at, from_stderr.size());
  EXPECT_EQ(got, "[backend] uno\r\n\n[backend] tres\n");
  unlink(path);
}

TEST(RelayEvents, ClosedTargetDropsLinesButDrainsTheChild) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: every write fails with EPIPE
  auto spawned = platform::spawn_piped(
      "/bin/sh", {"-c", "i=0; while [ $i -lt 3000 ]; do echo line $i; i=$((i+1)); done"});
  ASSERT_TRUE(spawned.ok());
  relay_events(*spawned->events, fds[1]);  // returns: the child was not left blocked
  close(fds[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(RelayEvents, FullNonBlockingTargetDelaysTheRelayAndLosesNothing) {
  // A small non-blocking pipe that fills at once; a slow reader empties it only later. Every
  // line must still arrive, in order, and lines written after the stall too.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  auto spawned = platform::spawn_piped(
      "/bin/sh", {"-c", "i=0; while [ $i -lt 4000 ]; do echo line $i; i=$((i+1)); done"});
  ASSERT_TRUE(spawned.ok());
  std::thread relay([&] { relay_events(*spawned->events, fds[1]); });
  // Let the writer hit the full pipe before reading anything.
  pollfd full{fds[1], POLLOUT, 0};
  while (poll(&full, 1, 0) == 1) {
    std::this_thread::yield();
  }
  std::string got;
  fcntl(fds[0], F_SETFL, 0);
  char buffer[1024];
  const std::string last = "[backend] line 3999\n\n";
  while (got.size() < last.size() || got.compare(got.size() - last.size(), last.size(), last) != 0) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  relay.join();
  close(fds[0]);
  close(fds[1]);
  std::string expected;
  for (int i = 0; i < 4000; ++i) {
    expected += "[backend] line " + std::to_string(i) + "\n\n";
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace ruvo::backend
