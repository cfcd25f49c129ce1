/*
 * Runs an external program with given bytes on its standard input and collects its standard
 * output, within a deadline and an output size cap. run_child spawns the program with
 * posix_spawnp. A single poll loop then feeds input through a socket and reads output from a pipe
 * until the output closes, the deadline passes or too much arrives. A run that is too slow or too
 * large is killed and reaped; otherwise the child has until the same deadline to exit.
 */
#include "media/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ruvo::server::media {

namespace {

// Owns one descriptor and closes it on scope exit, so every early return releases whatever was
// opened. reset also sets fd to -1, which the loop below reads as closed.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
};

}  // namespace

Result<ChildOutput> run_child(const std::vector<std::string>& argv, std::string_view input,
                              std::chrono::milliseconds timeout, size_t max_output) {
  if (argv.empty()) {
    return Error{"Falta el programa."};
  }
  // The child's stdin is one end of a socket pair rather than a pipe: send() with
  // MSG_NOSIGNAL reports a child that stopped reading without raising SIGPIPE here.
  int in_pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    return Error{"No se pudo preparar el proceso."};
  }
  Fd in_parent{in_pair[0]};
  Fd in_child{in_pair[1]};
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    return Error{"No se pudo preparar el proceso."};
  }
  Fd out_parent{out_pipe[0]};
  Fd out_child{out_pipe[1]};
  // Each socket end becomes one-way: the child's end can only be read and the parent's end only
  // written.
  shutdown(in_child.fd, SHUT_WR);
  shutdown(in_parent.fd, SHUT_RD);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to the socket and the pipe, while standard error goes to
  // /dev/null so it never mixes into the collected output.
  posix_spawn_file_actions_adddup2(&actions, in_child.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_child.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with an empty signal mask and default handling of every signal, instead of
  // inheriting the blocked stop signals and the ignored SIGPIPE set in main.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) {
    // const_cast only satisfies posix_spawnp's char* parameters; the argv strings outlive the
    // call.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copies of the child's ends must be closed, or the output pipe would never report
  // end of file after the child exits.
  in_child.reset();
  out_child.reset();
  if (rc != 0) {
    return Error{"No se pudo iniciar " + argv[0] + ": " + std::strerror(rc)};
  }

  // Non-blocking writes let large input go out in pieces between reads, so the child cannot stall
  // the loop by filling its output pipe while the parent waits to write.
  fcntl(in_parent.fd, F_SETFL, O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ChildOutput result;
  size_t written = 0;
  // With empty input, stdin is closed at once, so the child sees end of file immediately.
  if (input.empty()) {
    in_parent.reset();
  }
  bool timed_out = false;
  bool too_big = false;
  while (out_parent.fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_parent.fd, POLLIN, 0}, {in_parent.fd, POLLOUT, 0}};
    // Once stdin is closed, only the output entry is polled. The time left is the poll timeout, so
    // a silent child still ends the loop at the deadline.
    int n = poll(fds, in_parent.fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) {
      break;
    }
    if (n <= 0) {
      continue;
    }
    // POLLERR and POLLHUP also lead to a send. If the child has stopped reading, that send fails
    // and the input side is closed, with MSG_NOSIGNAL keeping SIGPIPE away.
    if (in_parent.fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = send(in_parent.fd, input.data() + written, input.size() - written,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        written += static_cast<size_t>(w);
      }
      // EAGAIN and EINTR keep the input open until the next POLLOUT.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        in_parent.reset();  // end of input
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t r = read(out_parent.fd, buf, sizeof buf);
      if (r > 0) {
        result.out.append(buf, static_cast<size_t>(r));
        // The cap is checked after appending, so the output can pass max_output by up to one
        // 65536-byte read before the run counts as too big.
        if (result.out.size() > max_output) {
          too_big = true;
          break;
        }
      } else if (r == 0 || errno != EINTR) {
        // A return of 0 is end of output, and a read error other than EINTR also ends it; an
        // interrupted read is simply retried.
        out_parent.reset();
      }
    }
  }
  in_parent.reset();
  out_parent.reset();
  if (timed_out || too_big) {
    kill(pid, SIGKILL);
  }
  int status = 0;
  if (timed_out || too_big) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    // Output is closed but the program may linger: it still has until the deadline.
    while (true) {
      // WNOHANG with a 2 ms sleep lets the wait stop at the deadline instead of blocking on a
      // child that never exits.
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) {
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        timed_out = true;
        break;
      }
      usleep(2000);
    }
  }
  if (timed_out) {
    return Error{argv[0] + " tardó demasiado y se detuvo."};
  }
  if (too_big) {
    return Error{argv[0] + " produjo demasiados datos."};
  }
  // A child ended by a signal has no exit status and reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace ruvo::server::media
