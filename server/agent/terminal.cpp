/*
 * Builds and runs one command for the agent. command_line turns the words into the argv to
 * execute, either resolved against a fixed PATH or wrapped in a bubblewrap call. run_terminal
 * forks a child into its own process group with a minimal environment and stdout and stderr on one
 * pipe. It then loops, reading that pipe while watching for exit, cancellation and the time limit,
 * and keeps the output in a Collector; describe turns the outcome into the model's text.
 */
#include "agent/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ruvo::server::agent {
namespace {

using Clock = std::chrono::steady_clock;

// Serves both as the child's PATH and for find_program, because execve does not search PATH
// itself.
constexpr const char* k_path = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* k_bwrap = "/usr/bin/bwrap";

// A name with a slash is used as given; otherwise the first executable under k_path wins. An
// unfound name comes back unchanged, so execve fails and the child exits 127.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  std::string_view dirs = k_path;
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return name;
}

// Purely lexical, with links not resolved. The trailing "/" on both sides keeps "/home/ab" out of
// "/home/a", while "/home/a" counts as containing itself.
bool contains(const std::filesystem::path& parent, const std::filesystem::path& child) {
  auto p = parent.lexically_normal().string();
  auto c = child.lexically_normal().string();
  if (!p.ends_with('/')) {
    p += '/';
  }
  return (c + "/").starts_with(p);
}

// Keeps the first and the last half of the cap, counting what falls between.
class Collector {
 public:
  // The head fills byte by byte to half the cap (16384 bytes); every later byte goes to the tail,
  // and m_total counts everything.
  void add(const char* data, size_t n) {
    m_total += n;
    size_t half = k_output_cap / 2;
    while (n > 0 && m_head.size() < half) {
      m_head += *data++;
      --n;
    }
    // Amortised: the tail grows to twice its size before its front is dropped.
    m_tail.append(data, n);
    if (m_tail.size() > 2 * half) {
      m_tail.erase(0, m_tail.size() - half);
    }
  }
  // Example: "START\n", 100000 x's, "\n" and "END\n" total 100011 bytes. The head keeps 16384 and
  // the tail 16384, so 67243 bytes are reported dropped.
  std::string text() const {
    std::string out = m_head;
    std::string_view tail = m_tail;
    if (tail.size() > k_output_cap / 2) {
      tail.remove_prefix(tail.size() - k_output_cap / 2);
    }
    size_t dropped = m_total - m_head.size() - tail.size();
    if (dropped > 0) {
      out += "\n… [salida cortada: se omitieron " + std::to_string(dropped) + " bytes] …\n";
    }
    out.append(tail);
    return out;
  }

 private:
  std::string m_head;
  std::string m_tail;
  size_t m_total = 0;
};

}  // namespace

// The static computes this once per process. It is false when bwrap is not executable; otherwise
// `true` runs sandboxed over /tmp and must exit 0. The home given does not exist, so no tmpfs is
// attempted for it.
bool sandbox_works() {
  static const bool works = [] {
    if (::access(k_bwrap, X_OK) != 0) {
      return false;
    }
    TerminalSettings s;
    s.isolation = Isolation::Sandbox;
    s.timeout = std::chrono::seconds(10);
    s.home = "/nonexistent-home";
    auto r = run_terminal({"true"}, Invocation::Exec, "/tmp", s, nullptr);
    return r.ok() && r.value().exit_code == 0;
  }();
  return works;
}

std::vector<std::string> command_line(const std::vector<std::string>& argv, Invocation invocation,
                                      const std::filesystem::path& workspace,
                                      const TerminalSettings& settings) {
  std::vector<std::string> inner;
  // For Shell only argv[0] is used, as the whole script for sh -c; an empty argv gives sh an empty
  // script.
  if (invocation == Invocation::Shell) {
    inner = {"/bin/sh", "-c", argv.empty() ? std::string() : argv[0]};
  } else {
    inner = argv;
  }
  if (settings.isolation != Isolation::Sandbox) {
    if (!inner.empty()) {
      inner[0] = find_program(inner[0]);
    }
    return inner;
  }
  const std::string ws = workspace.string();
  // /run and /tmp hold the sockets of the user's session (D-Bus, the display); a command that
  // could reach them could ask something outside to run for it, network namespace or not.
  std::vector<std::string> out = {k_bwrap,  "--ro-bind", "/",       "/",    "--dev",   "/dev",
                                  "--proc", "/proc",     "--tmpfs", "/tmp", "--tmpfs", "/run"};
  // Mounted in order: empty home and hidden folders first, the workspace last, so a workspace
  // inside either stays reachable and writable.
  std::vector<std::filesystem::path> empty;
  // Empty paths and "/" are left out, since a tmpfs over "/" would hide the whole read-only root.
  if (!settings.home.empty() && settings.home != "/") {
    empty.push_back(settings.home);
  }
  for (const auto& h : settings.hidden) {
    if (!h.empty() && h != "/") {
      empty.push_back(h);
    }
  }
  for (const auto& e : empty) {
    std::error_code ec;
    // Folders that do not exist are skipped. So are /tmp and any folder enclosing it, since /tmp
    // is already a tmpfs above.
    if (std::filesystem::is_directory(e, ec) && !contains(e, "/tmp")) {
      out.insert(out.end(), {"--tmpfs", e.string()});
    }
  }
  // The workspace bind comes after the tmpfs mounts so it overlays them; "--" ends bwrap's
  // options, so the command's words are never read as bwrap options.
  out.insert(out.end(), {"--bind", ws, ws, "--chdir", ws, "--unshare-net", "--unshare-pid",
                         "--die-with-parent", "--new-session", "--"});
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

Result<CommandOutcome> run_terminal(const std::vector<std::string>& argv, Invocation invocation,
                                    const std::filesystem::path& workspace,
                                    const TerminalSettings& settings,
                                    const std::atomic<bool>* cancel) {
  if (argv.empty()) {
    return Error{"No hay ningún comando que ejecutar."};
  }
  const auto line = command_line(argv, invocation, workspace, settings);
  std::vector<char*> c_argv;
  for (const auto& a : line) {
    c_argv.push_back(const_cast<char*>(a.c_str()));
  }
  c_argv.push_back(nullptr);
  // Nothing of the server's environment (keys, mail settings) reaches the command.
  const std::vector<std::string> env = {
      std::string("PATH=") + k_path,
      "HOME=" + settings.home.string(),
      "LANG=" + settings.lang,
      "TERM=dumb",
      // git must not find a repository above the workspace and report on files outside it.
      "GIT_CEILING_DIRECTORIES=" + workspace.parent_path().string(),
  };
  std::vector<char*> c_env;
  for (const auto& e : env) {
    c_env.push_back(const_cast<char*>(e.c_str()));
  }
  c_env.push_back(nullptr);
  const std::string cwd = workspace.string();

  // O_CLOEXEC on both ends means the command keeps only the copies made onto descriptors 1 and 2,
  // never the read end.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    return Error{std::string("No se pudo crear la tubería: ") + std::strerror(errno)};
  }
  // Standard input is /dev/null, so a command that reads input, like the test's bare "cat", sees
  // end of file instead of waiting.
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::close(devnull);
    return Error{std::string("No se pudo iniciar el comando: ") + std::strerror(err)};
  }
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals survive exec, so every disposition is reset to default before it.
    for (int sig = 1; sig < NSIG; ++sig) {
      ::signal(sig, SIG_DFL);
    }
    ::dup2(devnull, 0);
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    // The server's sockets are not the command's business.
    ::close_range(3, ~0U, 0);
    // Exit 126 means the cwd could not be entered; 127 means execve failed.
    if (::chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    ::execve(c_argv[0], c_argv.data(), c_env.data());
    const char msg[] = "no se pudo ejecutar el programa\n";
    [[maybe_unused]] auto w = ::write(2, msg, sizeof(msg) - 1);
    _exit(127);
  }
  ::setpgid(pid, pid);  // also in the parent: whichever runs first wins the race
  ::close(pipefd[1]);
  ::close(devnull);
  int rd = pipefd[0];

  CommandOutcome outcome;
  Collector collected;
  const auto started = Clock::now();
  std::optional<Clock::time_point> term_sent;
  std::optional<Clock::time_point> exited_at;
  bool killed = false;
  bool eof = false;
  int status = 0;
  // A negative pid signals the whole process group.
  auto kill_group = [&](int sig) { ::kill(-pid, sig); };
  while (true) {
    auto now = Clock::now();
    if (!exited_at) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited_at = now;
        // Whatever it left running in its group would hold the output open: stop it too.
        kill_group(SIGKILL);
      }
    }
    // The loop ends only after exit, once the pipe reports end of file or 500 ms have passed.
    // Buffered output is drained, but a process holding the pipe from outside the group cannot
    // hold the run.
    if (exited_at && (eof || now - *exited_at > std::chrono::milliseconds(500))) {
      break;
    }
    if (!exited_at) {
      // Cancellation sends SIGKILL at once with no grace period, and only the first time the flag
      // is seen.
      if (cancel != nullptr && cancel->load() && !outcome.cancelled) {
        outcome.cancelled = true;
        kill_group(SIGKILL);
        killed = true;
      }
      // SIGTERM goes once at the timeout, then SIGKILL after kill_grace; with the test's 1500 ms
      // and 300 ms, the group is killed about 1.8 s in.
      if (!term_sent && now - started >= settings.timeout) {
        outcome.timed_out = true;
        term_sent = now;
        kill_group(SIGTERM);
      }
      if (term_sent && !killed && now - *term_sent >= settings.kill_grace) {
        kill_group(SIGKILL);
        killed = true;
      }
    }
    // With the pipe at end of file there is nothing to poll, so the loop just waits 10 ms for the
    // exit.
    if (eof) {
      ::usleep(10'000);
      continue;
    }
    pollfd p{rd, POLLIN, 0};
    // The 50 ms wait bounds how late an exit, a timeout or a cancellation is noticed.
    int ready = ::poll(&p, 1, 50);
    if (ready > 0) {
      char buf[16384];
      ssize_t n = ::read(rd, buf, sizeof(buf));
      if (n > 0) {
        collected.add(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        eof = true;
      }
    }
  }
  ::close(rd);
  if (!exited_at) {
    ::waitpid(pid, &status, 0);
  }
  // exit_code stays -1 when a signal ended the command, and signal stays 0 after a normal exit.
  outcome.output = collected.text();
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

// Precedence is cancelled, then timed out, then signal, then exit code. Output "hi" with exit 3
// gives "hi\n[código de salida: 3]", and the limit is shown in truncated whole seconds, so 1500 ms
// shows as 1 s.
std::string describe(const CommandOutcome& outcome, const TerminalSettings& settings) {
  std::string out = outcome.output;
  if (!out.empty() && out.back() != '\n') {
    out += '\n';
  }
  if (outcome.cancelled) {
    out += "[detenido: la ejecución se canceló]";
  } else if (outcome.timed_out) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(settings.timeout).count();
    out += "[detenido: superó el límite de " + std::to_string(secs) + " s]";
  } else if (outcome.signal != 0) {
    out += "[terminado por la señal " + std::to_string(outcome.signal) + "]";
  } else {
    out += "[código de salida: " + std::to_string(outcome.exit_code) + "]";
  }
  return out;
}

}  // namespace ruvo::server::agent
