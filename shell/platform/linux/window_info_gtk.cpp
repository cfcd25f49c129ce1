// Window facts read from GTK and GDK for the page's read-only window queries.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../window_info.hpp"
#include "native.hpp"

namespace ruvo::platform {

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
  gdk_window_get_origin(gdk, &x, &y);
  info.inner_x = x * scale;
  info.inner_y = y * scale;
  info.inner_width = gdk_window_get_width(gdk) * scale;
  info.inner_height = gdk_window_get_height(gdk) * scale;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  info.x = frame.x * scale;
  info.y = frame.y * scale;
  info.width = frame.width * scale;
  info.height = frame.height * scale;
  return info;
}

std::string web_engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace ruvo::platform
