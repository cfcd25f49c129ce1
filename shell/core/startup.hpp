#pragma once
// The spine of the shell host: what happens between process entry and process exit.

#include <functional>
#include <string>
#include <vector>

#include "config.hpp"
#include "platform/app.hpp"
#include "platform/result.hpp"
#include "platform/single_instance.hpp"
#include "updater/updater.hpp"

namespace ruvo::core {

/// A service initialised during the build step, in registration order. `init` runs on the
/// main thread after the windowing system is up and before the event loop starts; an error
/// stops the program with "error while running ruvo".
struct Service {
  std::string name;
  std::function<platform::Result<void>(platform::App&, const Config&)> init;
};

using SetupStep = std::function<platform::Result<void>(platform::App&, const Config&)>;
using AppWindowListener =
    std::function<void(platform::App&, platform::Window&, platform::WindowEvent&)>;
using HandoverHandler = std::function<void(platform::App&, const platform::Handover&)>;

/// Extension points for builds other than the shipped program (the test host).
struct ShellHooks {
  std::function<void(platform::App&)> after_main_window;
  std::function<void(updater::Settings&)> adjust_updater;
};

/// Runs the shell host; returns only with the process's exit status.
int run_shell(int argc, char** argv, const ShellHooks& hooks = {});

/// Collects, before the event loop starts, the services in registration order, the window
/// listeners and the one setup step.
class AppBuilder {
 public:
  /// The single-instance service; registered first because its check decides whether this
  /// process runs at all.
  void add_single_instance(HandoverHandler on_handover);
  void add_service(Service service);
  void add_window_listener(AppWindowListener listener);
  void set_setup(SetupStep setup);

  const std::vector<std::string>& registration_order() const { return m_order; }

 private:
  friend int run_shell(int, char**, const ShellHooks&);
  std::vector<std::string> m_order;
  HandoverHandler m_on_handover;
  bool m_single_instance = false;
  std::vector<Service> m_services;
  std::vector<AppWindowListener> m_listeners;
  SetupStep m_setup;
};


/// Builds the configuration record on a thread with an 8 MiB stack and waits for it.
/// Returns false in `thread_created` when that thread cannot be created.
platform::Result<Config> build_config_on_large_stack(bool& thread_created);

}  // namespace ruvo::core
