/*
 * Reports whether a window holds the keyboard focus. A window that is gone fails; one that is
 * unrealised or hidden never has focus. Off X11, GTK's active flag answers. On X11, the server's
 * focus window is walked up through its parents until it meets the toplevel, and an X error during
 * the walk becomes a failure.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "native.hpp"
#include "platform/keyboard_focus.hpp"

namespace ruvo::platform {

Result<bool> has_keyboard_focus(Window& window) {
  GtkWindow* gtk = linux_native::gtk_window(window);
  if (gtk == nullptr) {
    return fail("the window is gone");
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
  if (gdk == nullptr || !gtk_widget_get_visible(GTK_WIDGET(gtk))) {
    return false;
  }
  GdkDisplay* display = gdk_window_get_display(gdk);
  if (!GDK_IS_X11_DISPLAY(display)) {
    return gtk_window_is_active(gtk) != FALSE;
  }
  Display* x = gdk_x11_display_get_xdisplay(display);
  const ::Window toplevel = gdk_x11_window_get_xid(gdk);
  gdk_x11_display_error_trap_push(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  // The focus usually sits on a child of the toplevel (the toolkit's focus window); walk up.
  bool found = false;
  ::Window root = DefaultRootWindow(x);
  // None, PointerRoot and the root window belong to no toplevel, so the walk ends there; it also
  // ends after 64 levels.
  for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot && focus != root;
       ++depth) {
    if (focus == toplevel) {
      found = true;
      break;
    }
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    // A failed query ends the walk with found still false.
    if (XQueryTree(x, focus, &root, &parent, &children, &count) == 0) {
      break;
    }
    if (children != nullptr) {
      XFree(children);
    }
    focus = parent;
  }
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    return fail("the window system could not tell the focus");
  }
  return found;
}

}  // namespace ruvo::platform
