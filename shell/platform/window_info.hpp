#pragma once
// Read-only facts about a window for the page's window queries.

#include <optional>
#include <string>
#include <vector>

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

/// One monitor; geometry in physical pixels of the whole desktop.
struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // without panels and docks
  double scale_factor = 1.0;
  bool primary = false;
};

/// Every monitor of the display, in the system's order. Main thread only.
std::vector<MonitorInfo> monitors();

/// The index (into monitors()) of the monitor showing most of `window`, if any.
std::optional<std::size_t> monitor_of(Window& window);

/// The pointer's position in physical pixels, if the display reports one.
std::optional<std::pair<int, int>> cursor_position();

/// The web engine's name and version, e.g. "WebKitGTK 2.50.6".
std::string web_engine_version();

}  // namespace ruvo::platform
