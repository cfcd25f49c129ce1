#include "main_window.hpp"

#include "config.hpp"

namespace ruvo::core {

void show_main_window(platform::App& app) {
  platform::Window* window = app.window(k_main_window_label);
  if (window == nullptr) {
    return;
  }
  window->show();
  window->unminimize();
  window->focus();
}

void on_window_event(platform::App&, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() == platform::WindowEventKind::CloseRequested) {
    window.hide();
    event.prevent_close();
  }
}

}  // namespace ruvo::core
