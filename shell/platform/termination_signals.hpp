#pragma once
// The ways a desktop session asks a program to end: SIGTERM (logout, a service manager, kill),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal or session went away).

#include <functional>

namespace ruvo::platform {

/// From now on SIGTERM, SIGINT and SIGHUP no longer end the process at once: each calls
/// `handler` with the signal number on the main thread, inside the event loop (so it may
/// request an orderly exit). Call once, on the main thread, before the loop runs.
void handle_termination_signals(std::function<void(int signum)> handler);

}  // namespace ruvo::platform
