// Child processes on POSIX: posix_spawn with pipes made O_CLOEXEC (so no other child inherits
// them), the child's signal mask and dispositions reset, and every child reaped.

#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>
#include <thread>

#include "platform/line_cutter.hpp"

extern char** environ;

namespace ruvo::platform {

namespace {

std::string error_text(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Keeps a descriptor above the standard ones: if a pipe end landed on 0, 1 or 2 (the parent
// started with closed streams), dup2 onto the same number would be a no-op that keeps
// FD_CLOEXEC and the child would start without that stream.
bool move_above_std(int& fd) {
  if (fd > 2) {
    return true;
  }
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) {
    return false;
  }
  ::close(fd);
  fd = moved;
  return true;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return errno;
    }
    read = fds[0];
    write = fds[1];
    if (!move_above_std(read) || !move_above_std(write)) {
      return errno;
    }
    return 0;
  }
};

// Spawn attributes that give the child an empty signal mask and default dispositions, whatever
// the spawning thread blocks or the parent ignores (a child must not inherit an ignored SIGPIPE).
struct CleanSignals {
  posix_spawnattr_t attr;
  CleanSignals() {
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~CleanSignals() { ::posix_spawnattr_destroy(&attr); }
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// Bytes gathered into one hand-over at most: reads go on while the pipe already holds more,
// so a fast writer costs one thread hand-off per this many bytes rather than per read.
constexpr std::size_t k_batch_bytes = 64 * 1024;

// Bytes taken from the pipe by one system call: a whole default pipe. The cutter still gets
// them in slices of its own read size, exactly as that many smaller reads would have returned
// them, so lines are cut the same; a full pipe is emptied with one wake-up of the writer
// instead of eight.
constexpr std::size_t k_pipe_read = 8 * LineCutter::k_read_size;

bool more_waiting(int fd) {
  int available = 0;
  return ::ioctl(fd, FIONREAD, &available) == 0 && available > 0;
}

void read_stream(int fd, ChildEvent::Kind kind, std::shared_ptr<ChildEvents> events) {
  LineCutter cutter;
  ChildEventBatch batch;
  batch.kind = kind;
  std::array<char, k_pipe_read> buffer;
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      events->put(batch);
      events->put(ChildEventBatch::single(ChildEvent::Kind::Error, error_text(errno)));
      break;
    }
    if (n == 0) {
      break;
    }
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < got.size(); at += LineCutter::k_read_size) {
      cutter.push(got.substr(at, LineCutter::k_read_size), batch.lines);
    }
    if (batch.lines.bytes() >= k_batch_bytes || !more_waiting(fd)) {
      events->put(batch);
    }
  }
  events->put(batch);
  std::string rest = cutter.finish();
  if (!rest.empty()) {
    batch.lines.add(rest);
    events->put(batch);
  }
  ::close(fd);
  events->producer_done();
}

// posix_spawn cannot ask for a parent-death signal, so a child that must die with us is
// started with fork and exec. Between the two only async-signal-safe calls run (the program
// may hold locks in other threads); an exec failure comes back as errno through a pipe that
// the exec closes.
int fork_exec_dying_with_parent(const std::string& program, std::vector<char*>& argv, int in_fd,
                                int out_fd, int err_fd, pid_t& pid) {
  Pipe report;
  if (int e = report.open(); e != 0) {
    return e;
  }
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    return errno;
  }
  if (pid == 0) {
    sigset_t none;
    ::sigemptyset(&none);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signum = 1; signum < NSIG; ++signum) {
      if (signum != SIGKILL && signum != SIGSTOP) {
        ::sigaction(signum, &default_action, nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
      error = errno;
    } else if (::getppid() != parent) {
      _exit(127);  // the parent died before the signal was armed
    } else if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
               ::dup2(err_fd, STDERR_FILENO) < 0) {
      error = errno;
    } else {
      ::execve(program.c_str(), argv.data(), environ);
      error = errno;
    }
    [[maybe_unused]] ssize_t ignored = ::write(report.write, &error, sizeof error);
    _exit(127);
  }
  close_fd(report.write);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report.read, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  return 0;
}

}  // namespace

struct Child::Shared {
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = false;
  int stdin_fd = -1;

  ~Shared() { close_fd(stdin_fd); }

  // Waits without reaping first, so that kill() never races with the id being recycled: the
  // id stays ours until we reap it under the mutex.
  ChildEventBatch wait_and_reap() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
      std::lock_guard lock(mutex);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
    ChildEventBatch event = ChildEventBatch::single(ChildEvent::Kind::Terminated);
    if (WIFEXITED(status)) {
      event.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      event.signal = WTERMSIG(status);
    }
    return event;
  }
};

Child::Child(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
Child::~Child() = default;

int Child::pid() const { return m_shared->pid; }

Result<void> Child::kill() {
  std::lock_guard lock(m_shared->mutex);
  if (m_shared->reaped) {
    return success();
  }
  if (::kill(m_shared->pid, SIGKILL) != 0 && errno != ESRCH) {
    return fail(error_text(errno));
  }
  return success();
}

void Child::close_stdin() {
  std::lock_guard lock(m_shared->mutex);
  close_fd(m_shared->stdin_fd);
}

Result<SpawnedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args,
                                 ParentDeath on_parent_death) {
  Pipe in;
  Pipe out;
  Pipe err;
  for (Pipe* pipe : {&in, &out, &err}) {
    if (int e = pipe->open(); e != 0) {
      return fail(error_text(e));
    }
  }
  std::vector<char*> argv = make_argv(program, args);
  pid_t pid = -1;
  int spawn_error = 0;
  if (on_parent_death == ParentDeath::Terminate) {
    spawn_error = fork_exec_dying_with_parent(program, argv, in.read, out.write, err.write, pid);
  } else {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    CleanSignals signals;
    spawn_error =
        ::posix_spawn(&pid, program.c_str(), &actions, &signals.attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  if (spawn_error != 0) {
    return fail(error_text(spawn_error));
  }
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);

  auto shared = std::make_shared<Child::Shared>();
  shared->pid = pid;
  shared->stdin_fd = std::exchange(in.write, -1);
  auto events = std::make_shared<ChildEvents>(3);
  // The waiter starts first: whatever happens to the readers, the child gets reaped.
  try {
    std::thread([shared, events] {
      events->put(shared->wait_and_reap());
      events->producer_done();
    }).detach();
  } catch (const std::system_error& e) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(e.what());
  }
  for (auto [fd, kind] : {std::pair{&out.read, ChildEvent::Kind::Stdout},
                          std::pair{&err.read, ChildEvent::Kind::Stderr}}) {
    try {
      std::thread(read_stream, *fd, kind, events).detach();
      *fd = -1;
    } catch (const std::system_error&) {
      // Without a reader the stream is simply not relayed; the pipe closes with `Pipe`.
      events->producer_done();
    }
  }
  return SpawnedChild{std::make_unique<Child>(shared), events};
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  CleanSignals signals;
  std::vector<char*> argv = make_argv(program, args);
  pid_t pid = -1;
  int spawn_error = ::posix_spawnp(&pid, program.c_str(), nullptr, &signals.attr, argv.data(),
                                   environ);
  if (spawn_error != 0) {
    return fail(error_text(spawn_error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(error_text(errno));
    }
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

Result<std::string> current_executable_path() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) {
    return fail(error_text(errno));
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

}  // namespace ruvo::platform
