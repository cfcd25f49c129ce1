// Window facts read from GTK and GDK for the page's read-only window queries.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../window_info.hpp"
#include "native.hpp"

namespace ruvo::platform {

// A window without a GtkWindow returns default info. A window never realized has no GdkWindow, so
// its state and geometry keep their defaults.
WindowInfo window_info(Window& window) {
  WindowInfo info;
  GtkWindow* w = linux_native::gtk_window(window);
  if (w == nullptr) {
    return info;
  }
  const gchar* title = gtk_window_get_title(w);
  info.title = title != nullptr ? title : "";
  info.decorated = gtk_window_get_decorated(w) != FALSE;
  info.resizable = gtk_window_get_resizable(w) != FALSE;
  // GDK reports logical units, and every position and size below is multiplied by this factor to
  // give device pixels: an origin of 100 at scale 2 becomes 200.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  info.scale_factor = scale;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (gdk == nullptr) {
    return info;  // never shown yet
  }
  GdkWindowState state = gdk_window_get_state(gdk);
  info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  info.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  int x = 0, y = 0;
  // The origin of the toplevel GdkWindow is its client area without decorations, hence the inner_
  // fields.
  gdk_window_get_origin(gdk, &x, &y);
  info.inner_x = x * scale;
  info.inner_y = y * scale;
  info.inner_width = gdk_window_get_width(gdk) * scale;
  info.inner_height = gdk_window_get_height(gdk) * scale;
  GdkRectangle frame{};
  // Frame extents include the window manager's decorations, so x, y, width and height describe the
  // outer window.
  gdk_window_get_frame_extents(gdk, &frame);
  info.x = frame.x * scale;
  info.y = frame.y * scale;
  info.width = frame.width * scale;
  info.height = frame.height * scale;
  return info;
}

// Each monitor's full geometry and work area are scaled by that monitor's own factor into device
// pixels.
std::vector<MonitorInfo> monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return out;
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    MonitorInfo info;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    info.scale_factor = scale;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    info.x = area.x * scale;
    info.y = area.y * scale;
    info.width = area.width * scale;
    info.height = area.height * scale;
    gdk_monitor_get_workarea(monitor, &area);
    info.work_x = area.x * scale;
    info.work_y = area.y * scale;
    info.work_width = area.width * scale;
    info.work_height = area.height * scale;
    const char* model = gdk_monitor_get_model(monitor);
    // Monitors without a model name are numbered from 1, so the third becomes "monitor 3".
    info.name = model != nullptr ? model : "monitor " + std::to_string(i + 1);
    // When GDK names no primary monitor, the first one counts as primary, so at most one entry is
    // marked.
    info.primary = monitor == primary || (primary == nullptr && i == 0);
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::size_t> monitor_of(Window& window) {
  GtkWindow* w = linux_native::gtk_window(window);
  GdkDisplay* display = gdk_display_get_default();
  if (w == nullptr || display == nullptr) {
    return std::nullopt;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (gdk == nullptr) {
    return std::nullopt;
  }
  // The index is this monitor's position in the order that monitors() lists, so the two can be
  // matched. It is nullopt when the monitor is not found in that list.
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) {
      return static_cast<std::size_t>(i);
    }
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  GdkScreen* screen = nullptr;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // The pointer position is scaled by the factor of the monitor under it, or by 1 when there is
  // none.
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return std::make_pair(x * scale, y * scale);
}

std::string web_engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace ruvo::platform
