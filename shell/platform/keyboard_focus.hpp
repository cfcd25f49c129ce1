#pragma once
// Asking the window system itself which window has the keyboard focus.

#include "result.hpp"
#include "window.hpp"

namespace ruvo::platform {

/// Whether `window` holds the keyboard focus as the window system sees it. Unlike
/// Window::is_focused() this is not fooled by a keyboard grab in progress, such as the one
/// that delivers a global hotkey press (on X11 the toolkit treats the grab as a focus loss).
/// Call on the main thread.
Result<bool> has_keyboard_focus(Window& window);

}  // namespace ruvo::platform
