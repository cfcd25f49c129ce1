#pragma once
// The icon every window of the program shows (title bar, task switcher, _NET_WM_ICON).

#include <string_view>
#include <vector>

namespace ruvo::platform {

/// Sets the icon of windows that have none of their own, from encoded images of several sizes
/// (PNG and the like); the window system picks the size it needs. Images that do not decode
/// are skipped; with none left, windows keep the system's default. Main thread only.
void set_default_window_icons(const std::vector<std::string_view>& images);

}  // namespace ruvo::platform
