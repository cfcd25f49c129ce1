#pragma once
// Read-only facts about a window for the page's window queries.

#include <string>

namespace ruvo::platform {

class Window;

/// Geometry in physical pixels; flags as the window system reports them now.
struct WindowInfo {
  std::string title;
  bool fullscreen = false, decorated = true, resizable = true, always_on_top = false;
  int x = 0, y = 0, width = 0, height = 0;  // outer frame
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  double scale_factor = 1.0;
};

/// What `window` looks like now. Main thread only.
WindowInfo window_info(Window& window);

/// The web engine's name and version, e.g. "WebKitGTK 2.50.6".
std::string web_engine_version();

}  // namespace ruvo::platform
