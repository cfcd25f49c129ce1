#pragma once
// The child-process service: starts programs with piped standard streams and delivers their
// output as one ordered stream of events. Each stream is read on a thread of its own and the
// process is waited for on a third; all three feed one queue with a single place, so a reader
// waits until the consumer has taken what it handed over before (the consumer sets the pace and
// memory stays bounded by what one reader gathers, 64 KiB or one long line).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_cutter.hpp"
#include "result.hpp"

namespace ruvo::platform {

/// One thing a running child did, in arrival order.
struct ChildEvent {
  enum class Kind {
    Stdout,      // `data` holds one line of standard output, terminator included
    Stderr,      // `data` holds one line of standard error, terminator included
    Error,       // `data` holds the text of a read failure
    Terminated,  // the process ended; `code` or `signal` says how
  };
  Kind kind;
  std::string data;
  std::optional<int> code;    // exit status, when it exited
  std::optional<int> signal;  // signal number, when a signal ended it
};

/// A ChildEvent whose data is borrowed from the stream: valid until the next call that takes
/// an event from the same stream.
struct ChildEventView {
  ChildEvent::Kind kind;
  std::string_view data;
  std::optional<int> code;
  std::optional<int> signal;
};

/// What a producer hands over at once: the lines one stream produced (Stdout or Stderr), or
/// a single Error (its text as the only line) or Terminated event.
struct ChildEventBatch {
  ChildEvent::Kind kind = ChildEvent::Kind::Stdout;
  LineBatch lines;
  std::optional<int> code;
  std::optional<int> signal;

  static ChildEventBatch single(ChildEvent::Kind kind, std::string_view data = {});
};

/// The ordered event stream of one child, for one consumer. Producers hand over a batch (the
/// lines cut from what they read, in order) as a unit, and wait while the previous unit has
/// not been taken; the consumer still receives the events one by one. Handing over per batch
/// rather than per line keeps the memory bound (one batch per producer) and the order, and
/// costs one thread hand-off per batch instead of one per line. Batches travel back and forth
/// with their storage, so a steady stream allocates nothing.
class ChildEvents {
 public:
  explicit ChildEvents(int producers) : m_producers(producers) {}

  /// The next event; nullopt once every producer has finished (the stream has ended).
  std::optional<ChildEvent> next();
  /// The same without copying the data.
  std::optional<ChildEventView> next_view();

  /// The waiting event if there is one, without blocking (nullopt says nothing about the end).
  std::optional<ChildEventView> try_next_view();

  /// The consumer gives up: pending and later events are dropped, producers never block again.
  void close();

  // Producer side, used by the service.
  /// Hands `batch` over once the place is free; `batch` comes back empty with its kind, possibly
  /// holding the storage of a batch the consumer has finished with.
  void put(ChildEventBatch& batch);
  void put(ChildEventBatch&& batch) { put(batch); }
  void producer_done();

 private:
  std::optional<ChildEventView> take_local();
  bool take_slot(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::condition_variable m_can_put;
  std::condition_variable m_can_take;
  ChildEventBatch m_slot;
  int m_producers;
  bool m_closed = false;
  // Whether the place holds an untaken batch; readable without the lock: the consumer looks
  // before locking, and both sides spin briefly before sleeping, since a hand-over costs less
  // than putting a thread to sleep and waking it again.
  std::atomic<bool> m_full{false};
  // The consumer's own: the batch it took last and how far it got.
  ChildEventBatch m_taken;
  std::size_t m_next = 0;
};

/// A started child: its process and the write end of its standard-input pipe. Ending the
/// handle does not end the process; the service reaps it whenever it exits.
class Child {
 public:
  struct Shared;
  explicit Child(std::shared_ptr<Shared> shared);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const;
  /// Ends the process forcibly (SIGKILL). A process that has already ended is not an error;
  /// a reaped process id is never signalled, so a recycled id is safe.
  Result<void> kill();
  /// Closes our end of its standard input (idempotent).
  void close_stdin();

 private:
  std::shared_ptr<Shared> m_shared;
};

/// A child started by spawn_piped together with its event stream.
struct SpawnedChild {
  std::unique_ptr<Child> child;
  std::shared_ptr<ChildEvents> events;
};

/// What happens to a child when the process that started it dies without ending it.
enum class ParentDeath {
  Ignore,     // it runs on
  Terminate,  // it receives SIGTERM (the system's parent-death signal; tied to the thread
              // that spawned it, so spawn from a thread that lives as long as the process)
};

/// Starts `program` (a path, not searched in PATH) with `args` after the program name, the
/// caller's environment and working directory, all three standard streams piped and a clean
/// signal state. Fails with the system's error text when the program cannot be started.
Result<SpawnedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args,
                                 ParentDeath on_parent_death = ParentDeath::Ignore);

/// Runs `program` (searched in PATH) with inherited standard streams and waits for it.
/// Returns its exit status (128 + signal number when a signal ended it).
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args);

/// The absolute path of the running executable.
Result<std::string> current_executable_path();

}  // namespace ruvo::platform
