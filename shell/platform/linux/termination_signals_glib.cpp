// GLib turns the signal into a main-loop source, so the handler runs where every other
// handler of the shell runs and may touch the application freely.

#include <glib-unix.h>
#include <signal.h>

#include "platform/termination_signals.hpp"

namespace ruvo::platform {

namespace {

struct SignalBinding {
  std::function<void(int)>* handler;
  int signum;
};

}  // namespace

void handle_termination_signals(std::function<void(int signum)> handler) {
  // Lives as long as the process, like the signal sources.
  auto* shared = new std::function<void(int)>(std::move(handler));
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signum,
        [](gpointer data) -> gboolean {
          auto* binding = static_cast<SignalBinding*>(data);
          try {
            (*binding->handler)(binding->signum);
          } catch (...) {
            // Nothing may unwind into GLib.
          }
          return G_SOURCE_CONTINUE;
        },
        new SignalBinding{shared, signum});
  }
}

}  // namespace ruvo::platform
