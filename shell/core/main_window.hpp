#pragma once
// The two rules of the main window: closing hides it, and every call-back (tray entry, tray
// click, hotkey, second start) runs one show-main-window action.

#include "platform/app.hpp"

namespace ruvo::core {

/// Show, restore, focus the window "main", each attempted, results ignored. No window: no-op.
void show_main_window(platform::App& app);

/// The window-event listener: a close request hides the window and is cancelled.
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event);

}  // namespace ruvo::core
