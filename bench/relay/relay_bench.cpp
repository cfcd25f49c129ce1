// Runs a program as the shell runs its backend (three pipes, the child-process service, the
// relay) and relays everything it prints into a file, then exits. Timed from outside.
//   ruvo-relay-bench PROGRAM OUTPUT_FILE

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "backend/relay.hpp"
#include "platform/child_process.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  auto spawned = ruvo::platform::spawn_piped(argv[1], {});
  if (!spawned.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], spawned.error().c_str());
    return 1;
  }
  ruvo::backend::relay_events(*spawned->events, out);
  ::close(out);
  return 0;
}
