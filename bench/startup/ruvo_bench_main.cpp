// ruvo exactly as shipped, plus one load-changed handler that prints the monotonic clock at
// the first load-finished, so that the bench can time it from exec.

#include <time.h>

#include <cstdio>

#include "core/startup.hpp"
#include "platform/linux/native.hpp"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event == WEBKIT_LOAD_FINISHED && !reported) {
    reported = true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("load-finished %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ruvo::core::ShellHooks hooks;
  hooks.after_main_window = [](ruvo::platform::App& app) {
    ruvo::platform::Window* window = app.window("main");
    if (window != nullptr) {
      g_signal_connect(ruvo::platform::linux_native::web_view(*window), "load-changed",
                       G_CALLBACK(on_load_changed), nullptr);
    }
  };
  return ruvo::core::run_shell(argc, argv, hooks);
}
