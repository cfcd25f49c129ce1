/*
 * Decodes each image into a pixbuf and installs the ones that decode as GTK's default icon list
 * for windows. Images that fail to decode are skipped, and the list is left unchanged when none
 * decode.
 */
#include <gtk/gtk.h>

#include "gobject_ptr.hpp"
#include "platform/window_icon.hpp"

namespace ruvo::platform {

void set_default_window_icons(const std::vector<std::string_view>& images) {
  GList* list = nullptr;
  for (std::string_view image : images) {
    linux_native::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(image.data()), image.size(), &error);
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (written && closed && pixbuf != nullptr) {
      // The extra reference keeps the pixbuf alive after its loader is released at the end of this
      // iteration.
      list = g_list_append(list, g_object_ref(pixbuf));
    }
  }
  if (list != nullptr) {
    gtk_window_set_default_icon_list(list);  // takes its own references
    g_list_free_full(list, g_object_unref);
  }
}

}  // namespace ruvo::platform
