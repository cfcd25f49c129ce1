#pragma once
// The one way for worker threads to reach the main loop. Every window, tray, page and
// single-instance call must happen on the main thread; anything else posts here.

#include <functional>

namespace ruvo::platform {

/// Queues `task` to run once on the main thread, in posting order. Safe from any thread,
/// also before the event loop runs (the task then waits for it). Tasks posted after the
/// loop has ended are dropped.
void post_to_main(std::function<void()> task);

/// True on the thread that runs (or will run) the event loop.
bool is_main_thread();

}  // namespace ruvo::platform
