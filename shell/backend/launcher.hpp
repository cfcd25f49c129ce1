#pragma once
// Supervision of the local backend: clear stale copies, start one beside the shell, relay its
// output, and kill it when the shell exits. Nothing here is fatal: failures are one line on
// standard error and the shell runs on without a backend.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/child_process.hpp"
#include "platform/result.hpp"
#include "platform/state_store.hpp"
#include "backend/sweep.hpp"

namespace ruvo::backend {

/// The one value of the state store that the shell fills itself: the running backend, if any.
/// The mutex is the only lock the shell's own code takes; the launch fills the slot once and
/// the exit handler empties it once.
class BackendChildSlot {
 public:
  BackendChildSlot() : m_inner(std::make_unique<Inner>()) {}

  /// Keeps `child` unless a handle is already held, in which case `child` is returned back.
  std::unique_ptr<platform::Child> fill(std::unique_ptr<platform::Child> child);
  /// Takes the handle out, leaving the slot empty.
  std::unique_ptr<platform::Child> take();

 private:
  struct Inner {
    std::mutex mutex;
    std::unique_ptr<platform::Child> child;
  };
  std::unique_ptr<Inner> m_inner;  // movable into the state store, mutex included
};

/// Failure lines, exactly as the user sees them (followed by the error text).
inline constexpr std::string_view k_not_found_line = "[backend] sidecar no encontrado: ";
inline constexpr std::string_view k_start_failed_line =
    "[backend] no se pudo iniciar el backend local: ";

/// A backend process started but not yet adopted: the running child, or the failure line to
/// report. Starting and adopting are apart so that the process can start before the
/// application exists, and its output and failures still go through the setup step.
struct PendingBackend {
  std::optional<platform::SpawnedChild> spawned;
  std::string failure;  // the whole line, without its newline, when there is no child
};

/// Starts the backend beside `executable`. Writes nothing.
PendingBackend spawn_backend(const platform::Result<std::string>& executable);

/// Keeps the child's handle in the slot of `state` and relays its lines to `out_fd` on a thread
/// of its own, or writes the failure line to `err_fd`. Returns at once.
void adopt_backend(platform::StateStore& state, PendingBackend pending, int out_fd, int err_fd);

/// spawn_backend then adopt_backend.
void start_backend(platform::StateStore& state, const platform::Result<std::string>& executable,
                   int out_fd, int err_fd);

/// The shell's launch, begun before the toolkit starts: sweep, then start beside our own
/// executable. The toolkit's start-up is single-threaded, so the backend's own start-up runs
/// on a core that would otherwise wait, instead of competing with the first page.
PendingBackend begin_launch();

/// The setup step's backend launch: adopts `pending`, relaying to standard output and reporting
/// on standard error.
void launch_backend(platform::StateStore& state, PendingBackend pending);

/// The exit handler's part: take the handle out under the lock, then kill the process and
/// close its standard input. Does nothing when no backend was started.
void stop_backend(platform::StateStore& state);

}  // namespace ruvo::backend
