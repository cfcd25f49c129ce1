#pragma once
// What the workspace and agent families share for the server's life: the settings read at
// start, the workspace, the change log, the approvals and the one-run-per-workspace slots.
#include <future>
#include <memory>

#include "agent/approvals.h"
#include "agent/changes.h"
#include "agent/run.h"
#include "agent/terminal.h"
#include "core/services.h"
#include "workspace/state.h"

namespace ruvo::server::agent {

struct Runtime {
  AgentSettings settings;
  TerminalSettings terminal;  // isolation: see terminal_settings()
  // Whether bubblewrap can build its sandbox here. Probing starts a child, so it runs beside
  // the start-up instead of delaying the first answer.
  std::shared_future<Isolation> isolation_probe;
  std::unique_ptr<workspace::WorkspaceState> workspace;
  std::unique_ptr<ChangeLog> changes;
  std::unique_ptr<Approvals> approvals;
  RunSlots slots;

  /// The settings commands run with, with the probed isolation (waited for if a run comes
  /// before the probe has ended).
  TerminalSettings terminal_settings() const {
    TerminalSettings t = terminal;
    if (isolation_probe.valid()) {
      t.isolation = isolation_probe.get();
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
