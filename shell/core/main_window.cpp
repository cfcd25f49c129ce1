#include "main_window.hpp"

#include "config.hpp"
#include "desktop/tray.hpp"
#include "setup.hpp"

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

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::CloseRequested) {
    return;
  }
  event.prevent_close();
  // A hidden window is only found again through the tray. Where no notification area shows
  // the icon, hiding would leave an invisible process holding the backend's port: closing
  // quits instead, the orderly way.
  if (window.label() == k_main_window_label) {
    claim_desktop_now(app);
  }
  if (window.label() == k_main_window_label && !desktop::tray_reachable(app)) {
    if (!app.request_exit(0).ok()) {
      app.exit_now(0);
    }
    return;
  }
  window.hide();
}

}  // namespace ruvo::core
