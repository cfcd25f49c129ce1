// The tray icon on GtkStatusIcon: the XEmbed notification area on X11. GtkStatusIcon is
// deprecated in GTK 3 but remains the one GTK way to reach XEmbed trays without another
// library.

#include <gtk/gtk.h>

#include "platform/tray.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace ruvo::platform {

struct Tray::Impl {
  TrayOptions options;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;

  ~Impl() {
    if (icon != nullptr) {
      gtk_status_icon_set_visible(icon, FALSE);
      g_object_unref(icon);
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }

  void icon_event(const TrayIconEvent& event) {
    if (options.on_icon) {
      options.on_icon(event);
    }
  }

  void popup_menu(guint button, guint32 time) {
    if (menu != nullptr) {
      gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                     time);
    }
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    TrayIconEvent out{TrayIconEvent::Kind::Click};
    switch (event->button) {
      case 1:
        out.button = MouseButton::Left;
        break;
      case 2:
        out.button = MouseButton::Middle;
        break;
      case 3:
        out.button = MouseButton::Right;
        break;
      default:
        return FALSE;
    }
    if (event->type == GDK_2BUTTON_PRESS) {
      out.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (event->type == GDK_3BUTTON_PRESS) {
      return FALSE;
    }
    out.state = event->type == GDK_BUTTON_RELEASE ? MouseButtonState::Up : MouseButtonState::Down;
    self->icon_event(out);
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && self->options.menu_on_left_click) {
      self->popup_menu(event->button, event->time);
    }
    // Let GTK go on, so that its right-click handling emits popup-menu.
    return FALSE;
  }

  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    static_cast<Impl*>(data)->popup_menu(button, time);
  }

  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ruvo-id"));
    if (self->options.on_menu && id != nullptr) {
      // Copy: the handler may end the loop and with it this tray.
      std::string chosen(id);
      auto handler = self->options.on_menu;
      handler(chosen);
    }
  }
};

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  if (gdk_display_get_default() == nullptr) {
    return fail("no display is open");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl* self = impl.get();

  GdkPixbuf* image = nullptr;
  if (!self->options.icon_image.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const auto* bytes = reinterpret_cast<const guchar*>(self->options.icon_image.data());
    if (!gdk_pixbuf_loader_write(loader, bytes, self->options.icon_image.size(), &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
      std::string message = error != nullptr ? error->message : "unreadable tray image";
      g_clear_error(&error);
      g_object_unref(loader);
      return fail("tray icon image: " + message);
    }
    image = static_cast<GdkPixbuf*>(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
  }

  self->menu = gtk_menu_new();
  g_object_ref_sink(self->menu);
  for (const TrayMenuEntry& entry : self->options.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (item == nullptr) {
      if (image != nullptr) {
        g_object_unref(image);
      }
      return fail("tray menu entry \"" + entry.id + "\" could not be created");
    }
    g_object_set_data_full(G_OBJECT(item), "ruvo-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_item), self);
    gtk_menu_shell_append(GTK_MENU_SHELL(self->menu), item);
    gtk_widget_show(item);
  }

  self->icon = image != nullptr ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new();
  if (image != nullptr) {
    g_object_unref(image);
  }
  if (self->icon == nullptr) {
    return fail("tray icon could not be created");
  }
  gtk_status_icon_set_name(self->icon, self->options.id.c_str());
  // The tray's window carries the tooltip as its title too, where assistive tools (and our
  // tests) can read it.
  gtk_status_icon_set_title(self->icon, self->options.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(self->icon, self->options.tooltip.c_str());
  g_signal_connect(self->icon, "button-press-event", G_CALLBACK(&Impl::on_button), self);
  g_signal_connect(self->icon, "button-release-event", G_CALLBACK(&Impl::on_button), self);
  g_signal_connect(self->icon, "popup-menu", G_CALLBACK(&Impl::on_popup), self);
  gtk_status_icon_set_visible(self->icon, TRUE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tray::~Tray() = default;

const std::string& Tray::id() const { return m_impl->options.id; }
const std::string& Tray::tooltip() const { return m_impl->options.tooltip; }

}  // namespace ruvo::platform

G_GNUC_END_IGNORE_DEPRECATIONS
