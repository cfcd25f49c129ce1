#pragma once
// What the workspace and agent families share for the server's life: the settings read at
// start, the workspace, the change log, the approvals and the one-run-per-workspace slots.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/approvals.h"
#include "agent/changes.h"
#include "agent/run.h"
#include "agent/terminal.h"
#include "core/services.h"
#include "workspace/state.h"

namespace ruvo::server::agent {

/// Whether bubblewrap can build its sandbox here. Probing starts a child that sets up
/// namespaces, work the desktop's first window would compete with for the CPU, so it waits a
/// few seconds after start, or until a run asks for the answer, whichever comes first. The
/// answer is logged once.
class IsolationProbe {
 public:
  explicit IsolationProbe(std::chrono::milliseconds delay);
  ~IsolationProbe();
  IsolationProbe(const IsolationProbe&) = delete;
  IsolationProbe& operator=(const IsolationProbe&) = delete;

  /// The answer, probing now if it is not known yet.
  Isolation get();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_wanted = false;   // a run waits, or the delay is over
  bool m_closing = false;  // the runtime ends: give up unless already probing
  std::optional<Isolation> m_answer;
  std::thread m_thread;
};

struct Runtime {
  AgentSettings settings;
  TerminalSettings terminal;  // isolation: see terminal_settings()
  std::unique_ptr<IsolationProbe> isolation_probe;
  std::unique_ptr<workspace::WorkspaceState> workspace;
  std::unique_ptr<ChangeLog> changes;
  std::unique_ptr<Approvals> approvals;
  RunSlots slots;

  /// The settings commands run with, with the probed isolation (waited for if a run comes
  /// before the probe has ended).
  TerminalSettings terminal_settings() const {
    TerminalSettings t = terminal;
    if (isolation_probe) {
      t.isolation = isolation_probe->get();
    }
    return t;
  }
};

/// The server's runtime, made on first use: settings from the environment, the terminal mode
/// probed and announced in the log. A bad setting or an unusable database throws
/// std::invalid_argument with a sentence, so the server stops at start rather than later.
Runtime& runtime_of(Services& services);

/// The caller's account as the change log and the approvals key it.
std::string account_key(std::int64_t user_id);

}  // namespace ruvo::server::agent
