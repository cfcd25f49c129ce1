/*
 * Builds the agent's shared runtime once per Services and runs the sandbox probe on a background
 * thread. runtime_of parses the settings, sets up the terminal, workspace state, change log and
 * approvals, and stores the result in services.code_agent only after every step has worked; later
 * calls return that runtime. IsolationProbe's thread waits out a delay, or until get() asks or the
 * destructor closes it, then runs the probe once and publishes the answer under m_mutex.
 */
#include "agent/runtime.h"

#include <stdexcept>

#include "core/log.h"

namespace ruvo::server::agent {

namespace {

// Long enough for the desktop's first window to be on screen.
constexpr std::chrono::milliseconds k_probe_delay{3000};

}  // namespace

IsolationProbe::IsolationProbe(std::chrono::milliseconds delay) {
  m_thread = std::thread([this, delay] {
    std::unique_lock lock(m_mutex);
    // Wakes at the end of the delay, or early once get() wants the answer or the probe is closing.
    m_changed.wait_for(lock, delay, [this] { return m_wanted || m_closing; });
    // Closed before anyone asked: the probe is skipped. Once get() has asked, the probe runs even
    // during shutdown, so the waiting get() is answered.
    if (m_closing && !m_wanted) {
      return;
    }
    // The probe and the log line run without the lock, so get() and the destructor can still take
    // it and signal.
    lock.unlock();
    const Isolation isolation = sandbox_works() ? Isolation::Sandbox : Isolation::Plain;
    log_line(terminal_mode_line(isolation));
    lock.lock();
    m_answer = isolation;
    m_changed.notify_all();
  });
}

IsolationProbe::~IsolationProbe() {
  {
    std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_changed.notify_all();
  // Waits for a probe that is already running to finish.
  m_thread.join();
}

Isolation IsolationProbe::get() {
  std::unique_lock lock(m_mutex);
  // Setting m_wanted cuts the thread's delay short; the call then blocks until an answer exists.
  m_wanted = true;
  m_changed.notify_all();
  m_changed.wait(lock, [this] { return m_answer.has_value(); });
  return *m_answer;
}

Runtime& runtime_of(Services& services) {
  if (services.code_agent) {
    return *services.code_agent;
  }
  // Without an injected environment, the process environment is copied into a local; an injected
  // one is used in place.
  const Environment own = services.environment == nullptr ? process_environment() : Environment{};
  const Environment& env = services.environment == nullptr ? own : *services.environment;
  auto settings = agent_settings_from(env);
  if (!settings) {
    throw std::invalid_argument(settings.error());
  }
  auto rt = std::make_shared<Runtime>();
  rt->settings = settings.value();

  std::filesystem::path home;
  if (auto it = env.find("HOME"); it != env.end() && !it->second.empty()) {
    home = it->second;
  }
  rt->isolation_probe = std::make_unique<IsolationProbe>(k_probe_delay);
  rt->terminal.timeout = rt->settings.command_timeout;
  // An unset or empty HOME gives commands "/nonexistent" as home, while the workspace below still
  // receives the empty path.
  rt->terminal.home = home.empty() ? std::filesystem::path("/nonexistent") : home;
  // Sandboxed commands never see the database, the keys kept beside it or other accounts'
  // uploads.
  rt->terminal.hidden = {services.config.data_dir};
  if (!workspace::confinement_available()) {
    log_line(
        "[workspace] este kernel no ofrece openat2 (Linux 5.6 o posterior): no se puede "
        "conectar ninguna carpeta ni trabajar en archivos");
  }

  auto ws = workspace::WorkspaceState::open(
      &services.store, services.config.data_dir, home,
      rt->settings.can_connect ? workspace::Connecting::Allowed : workspace::Connecting::Disabled);
  if (!ws) {
    throw std::invalid_argument("The workspace could not be opened: " + ws.error().message);
  }
  rt->workspace = std::move(ws.value());
  // The lambdas keep a pointer to services.clock, so the clock must outlive the runtime.
  const Clock* clock = &services.clock;
  auto log = ChangeLog::open(services.store, [clock] { return clock->now_seconds(); });
  if (!log) {
    throw std::invalid_argument("The agent's change log could not be opened: " + log.error());
  }
  rt->changes = std::move(log.value());
  rt->approvals = std::make_unique<Approvals>([clock] { return clock->now_seconds(); });
  // Only reached when nothing above threw, so a failed build leaves code_agent empty and the next
  // call tries again.
  services.code_agent = rt;
  return *rt;
}

// The decimal text of the id, so user 42 has the key "42".
std::string account_key(std::int64_t user_id) { return std::to_string(user_id); }

}  // namespace ruvo::server::agent
