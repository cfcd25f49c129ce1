#include "../dispatcher.hpp"

#include <glib.h>

#include <thread>

namespace ruvo::platform {
namespace {

// Static initialisation runs on the thread that enters main(), which is the loop's thread.
const std::thread::id k_main_thread = std::this_thread::get_id();

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {
    // A task's failure must not unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> task) {
  if (!task) {
    return;
  }
  auto* heap = new std::function<void()>(std::move(task));
  // g_idle_add targets the default main context, which the main loop runs.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, heap, free_task);
}

bool is_main_thread() { return std::this_thread::get_id() == k_main_thread; }

}  // namespace ruvo::platform
