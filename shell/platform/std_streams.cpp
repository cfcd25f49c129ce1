/*
 * Makes descriptors 0-2 usable and ignores SIGPIPE at startup, so that write_line can send each
 * line with raw write() calls and drop every failure without a closed stream or a dead pipe ending
 * the process.
 */
#include "std_streams.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace ruvo::platform {

void ensure_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free number, so once the lower descriptors are filled it normally
      // returns fd itself and no dup2 is needed.
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  // A write to a pipe with no reader then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

void write_line(StdStream stream, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer += '\n';
  const int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
  std::size_t done = 0;
  while (done < buffer.size()) {
    // A short write resumes from done: "abc\n" written as 2 then 2 bytes takes two calls; EINTR
    // retries, and 0 or any other error drops the rest.
    const ssize_t n = write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace ruvo::platform
