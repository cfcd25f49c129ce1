/*
 * Runs an external extractor program as a child process for each upload and turns its exit status
 * and output into an Extraction. It also maps each failure to a user sentence and an HTTP status.
 * run caps how many children are live at once with a mutex-guarded counter and a condition
 * variable. run_child then spawns the program with pipes on stdin and stdout, feeds the data and
 * drains the output in one poll loop until a deadline, and reaps the child before returning. A
 * signal death, a failing exit code or unparsable output becomes a failure; only a clean exit with
 * well-framed sections yields text.
 */
#include "knowledge/extract_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ruvo::server::knowledge {
namespace {

using extract::Failure;
using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it once, on reset or destruction. Copying is deleted so no
// descriptor is closed twice. After reset, get() returns -1, which the poll loop reads as "this
// direction is finished".
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

 private:
  int m_fd = -1;
};

// SIGPIPE is held back while this thread writes to a child that may have gone away; a
// signal raised meanwhile is taken off the thread before its mask is restored.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
  }
  // Pending SIGPIPEs are taken with a zero timeout before the old mask comes back. Otherwise
  // restoring the mask would deliver them, and at the default disposition that ends the process.
  ~HoldSigpipe() {
    timespec zero{0, 0};
    while (sigtimedwait(&m_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }

 private:
  sigset_t m_set;
  sigset_t m_old;
};

// Adds one millisecond so a deadline not yet reached never yields a poll timeout of 0: with 0.4 ms
// left, the cast gives 0 and the function returns 1. A deadline already past returns 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace

// A limit of 0 would make every run wait forever, so it is raised to 1.
ExtractRunner::ExtractRunner(ExtractRunnerOptions options) : m_options(std::move(options)) {
  if (m_options.max_running == 0) {
    m_options.max_running = 1;
  }
}

// The counter goes up under the lock once it is below the limit, and goes down after run_child
// however that ended. Exceptions are turned into unavailable, so a slot is never lost. notify_one
// after unlocking wakes one waiter for the one freed slot.
Extraction ExtractRunner::run(std::string_view name, std::string_view data) {
  {
    std::unique_lock lock(m_mu);
    m_cv.wait(lock, [&] { return m_running < m_options.max_running; });
    ++m_running;
  }
  Extraction out;
  try {
    out = run_child(name, data);
  } catch (...) {
    out = Extraction{Failure::unavailable, {}};
  }
  {
    std::lock_guard lock(m_mu);
    --m_running;
  }
  m_cv.notify_one();
  return out;
}

// Both pipes are close-on-exec, so only the dup2 copies on descriptors 0 and 1 survive into the
// child.
Extraction ExtractRunner::run_child(std::string_view name, std::string_view data) {
  Extraction result;
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    return {Failure::unavailable, {}};
  }
  Fd in_read(in_pipe[0]);
  Fd in_write(in_pipe[1]);
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    return {Failure::unavailable, {}};
  }
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  // The child's messages are never shown to anyone.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The server blocks its stop signals in every thread and may ignore others; the child
  // starts with nothing blocked and every signal at its default.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = m_options.program.string();
  std::string label(name);
  char* argv[] = {program.data(), label.data(), nullptr};
  // No environment: nothing of the server's settings (keys among them) reaches a parser.
  char* envp[] = {nullptr};
  pid_t pid = -1;
  // A nonzero rc ends with unavailable. The pipe descriptors are closed by their Fd owners as the
  // function returns.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends here. Otherwise read would never see end of file when
  // the child closes stdout, and writes would not fail once the child stops reading.
  in_read.reset();
  out_write.reset();
  if (rc != 0) {
    return {Failure::unavailable, {}};
  }

  // Non-blocking ends let each loop pass try one write and one read without stalling the other
  // direction or overrunning the deadline.
  fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  // The pidfd lets poll wake when the child exits after both pipes have closed. If it cannot be
  // opened it is -1, and the loop falls back to a blocking waitpid.
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = Clock::now() + m_options.timeout;
  std::string output;
  Failure failure = Failure::none;
  bool exited = false;
  int status = 0;
  {
    HoldSigpipe hold;
    size_t written = 0;
    // Empty input closes stdin at once, so the child sees end of file without any write.
    if (data.empty()) {
      in_write.reset();
    }
    while (true) {
      // The child is only waited on once both pipes are done. With a pidfd, a child that has not
      // yet exited is polled on its pidfd until it exits or the deadline passes.
      if (out_read.get() < 0 && in_write.get() < 0) {
        // Output is done; wait for the exit itself, still within the deadline.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
          exited = true;
          break;
        }
        if (pidfd.get() < 0) {
          // Without a process descriptor, a child that closed its output has little left.
          if (waitpid(pid, &status, 0) == pid) {
            exited = true;
          }
          break;
        }
      }
      // Checking the deadline before each poll means a child that never reads, never writes or
      // never exits ends as timed_out.
      int wait = remaining_ms(deadline);
      if (wait == 0 || Clock::now() >= deadline) {
        failure = Failure::timed_out;
        break;
      }
      pollfd fds[3];
      nfds_t n = 0;
      // There are at most three entries: stdin while data remains, stdout until end of file, and
      // the pidfd only once both pipes are closed.
      if (in_write.get() >= 0) {
        fds[n++] = {in_write.get(), POLLOUT, 0};
      }
      if (out_read.get() >= 0) {
        fds[n++] = {out_read.get(), POLLIN, 0};
      }
      if (out_read.get() < 0 && in_write.get() < 0) {
        fds[n++] = {pidfd.get(), POLLIN, 0};
      }
      int ready = poll(fds, n, wait);
      // EINTR simply goes round again. The write and read below are tried whatever poll reported,
      // and return EAGAIN when not ready.
      if (ready < 0 && errno != EINTR) {
        failure = Failure::crashed;
        break;
      }
      if (in_write.get() >= 0) {
        // Each pass writes at most 64 KiB, so a 1 MiB input needs at least 16 passes. Once the
        // child has gone away, a write fails with SIGPIPE held rather than raising it.
        ssize_t k = ::write(in_write.get(), data.data() + written,
                            std::min<size_t>(data.size() - written, 1 << 16));
        if (k > 0) {
          written += static_cast<size_t>(k);
          if (written == data.size()) {
            in_write.reset();
          }
        } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
          in_write.reset();  // the child stopped reading (it has its answer, or it died)
        }
      }
      if (out_read.get() >= 0) {
        char buf[1 << 16];
        ssize_t k = ::read(out_read.get(), buf, sizeof buf);
        if (k > 0) {
          output.append(buf, static_cast<size_t>(k));
          // The limit is checked after appending, so the buffer can hold up to one 64 KiB read
          // more than max_output before the loop stops.
          if (output.size() > m_options.max_output) {
            failure = Failure::output_too_large;
            break;
          }
        } else if (k == 0) {
          out_read.reset();
          in_write.reset();  // a child that ended its output reads nothing more
        } else if (errno != EAGAIN && errno != EINTR) {
          out_read.reset();
        }
      }
    }
    // Both ends close while SIGPIPE is still held; the mask is restored only when the block ends.
    in_write.reset();
    out_read.reset();
  }
  // Any exit from the loop without a reaped child, such as a timeout, oversized output or a poll
  // error, kills the child. waitpid is then retried across EINTR so no zombie remains.
  if (!exited) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A failure from the loop takes precedence over the exit status, which after SIGKILL would read
  // as crashed.
  if (failure != Failure::none) {
    return {failure, {}};
  }
  if (WIFSIGNALED(status)) {
    // The child's own CPU limit ends it with SIGXCPU (then SIGKILL).
    return {WTERMSIG(status) == SIGXCPU ? Failure::timed_out : Failure::crashed, {}};
  }
  if (!WIFEXITED(status)) {
    return {Failure::crashed, {}};
  }
  failure = extract::failure_from_exit_status(WEXITSTATUS(status));
  if (failure != Failure::none) {
    return {failure, {}};
  }
  // Output is parsed only after a clean exit whose status maps to none. Framing that does not
  // parse counts as crashed.
  auto sections = extract::parse_sections(output);
  if (!sections) {
    return {Failure::crashed, {}};
  }
  result.sections = std::move(*sections);
  return result;
}

// Resolves the running executable through /proc/self/exe. If that link cannot be read, it falls
// back to the current directory.
std::filesystem::path default_extract_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : self.parent_path()) / "ruvo-extract";
}

// Every enumerator has its own case; the trailing return covers any other value. text_too_large
// and output_too_large share one sentence. The limits in the sentences are fixed text and are not
// read from ExtractRunnerOptions.
std::string failure_sentence(Failure failure, Language language) {
  bool es = language == Language::spanish;
  switch (failure) {
    case Failure::none:
      return {};
    case Failure::too_large:
      return es ? "El archivo supera el límite de 25 MB." : "The file is over the 25 MB limit.";
    case Failure::empty:
      return es ? "El archivo está vacío." : "The file is empty.";
    case Failure::unsupported:
      return es ? "Este tipo de archivo no se admite: sube un PDF, un Word (.docx), un Excel "
                  "(.xlsx) o un texto (.txt, .md, .csv, .json, .log)."
                : "This kind of file is not supported: upload a PDF, Word (.docx), Excel "
                  "(.xlsx) or text (.txt, .md, .csv, .json, .log) file.";
    case Failure::name_mismatch:
      return es ? "El contenido del archivo no corresponde a su extensión."
                : "The file's content does not match its extension.";
    case Failure::binary_text:
      return es ? "El archivo de texto contiene datos binarios."
                : "The text file contains binary data.";
    case Failure::password:
      return es ? "El documento está protegido con contraseña; quítala y vuelve a subirlo."
                : "The document is password-protected; remove the password and upload it again.";
    case Failure::cut_off:
      return es ? "El PDF está incompleto (le falta el final); vuelve a descargarlo o exportarlo."
                : "The PDF is incomplete (its end is missing); download or export it again.";
    case Failure::no_text:
      return es ? "No se encontró texto legible en el documento; las páginas escaneadas no se "
                  "leen."
                : "No readable text was found in the document; scanned pages are not read.";
    case Failure::malformed:
      return es ? "El archivo está dañado o no es un documento válido."
                : "The file is damaged or is not a valid document.";
    case Failure::encrypted_entry:
      return es ? "El documento contiene partes cifradas y no se puede leer."
                : "The document has encrypted parts and cannot be read.";
    case Failure::too_many_entries:
      return es ? "El documento contiene demasiadas partes (más de 10.000)."
                : "The document has too many parts (over 10,000).";
    case Failure::inflates_too_far:
      return es ? "El documento descomprimido es demasiado grande (más de 100 MB en una parte o "
                  "200 MB en total)."
                : "The document is too large once unpacked (over 100 MB in one part or 200 MB "
                  "in all).";
    case Failure::doctype:
      return es ? "El documento contiene una declaración de tipo de documento, que no se admite."
                : "The document contains a document type declaration, which is not allowed.";
    case Failure::text_too_large:
    case Failure::output_too_large:
      return es ? "El documento tiene más de 25 MB de texto."
                : "The document has more than 25 MB of text.";
    case Failure::timed_out:
      return es ? "El documento tardó demasiado en leerse (más de 60 segundos)."
                : "Reading the document took too long (over 60 seconds).";
    case Failure::crashed:
      return es ? "No se pudo leer el documento." : "The document could not be read.";
    case Failure::unavailable:
      return es ? "El lector de documentos no está disponible ahora mismo."
                : "The document reader is not available right now.";
  }
  return es ? "No se pudo leer el documento." : "The document could not be read.";
}

// Failures not listed, such as password, malformed, timed_out or crashed, fall to 422.
int failure_status(Failure failure) {
  switch (failure) {
    case Failure::none:
      return 200;
    case Failure::too_large:
    case Failure::text_too_large:
    case Failure::output_too_large:
      return 413;
    case Failure::unsupported:
    case Failure::name_mismatch:
    case Failure::binary_text:
      return 415;
    case Failure::empty:
      return 400;
    case Failure::unavailable:
      return 503;
    default:
      return 422;
  }
}

}  // namespace ruvo::server::knowledge
