// The tray icon on GtkStatusIcon: the XEmbed notification area on X11. GtkStatusIcon is
// deprecated in GTK 3 but remains the one GTK way to reach XEmbed trays without another
// library.

#include <gtk/gtk.h>

#include "gobject_ptr.hpp"
#include "platform/tray.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace ruvo::platform {

using linux_native::GObjectPtr;
using linux_native::gobject_ref;

struct Tray::Impl {
  TrayOptions options;
  GObjectPtr<GtkStatusIcon> icon;
  GObjectPtr<GtkWidget> menu;  // sunk: ours until destroyed

  ~Impl() {
    if (icon) {
      gtk_status_icon_set_visible(icon.get(), FALSE);
    }
    if (menu) {
      gtk_widget_destroy(menu.get());
    }
  }

  void icon_event(const TrayIconEvent& event) {
    if (options.on_icon) {
      options.on_icon(event);
    }
  }

  void popup_menu(guint button, guint32 time) {
    if (menu) {
      gtk_menu_popup(GTK_MENU(menu.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                     icon.get(), button, time);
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

  GObjectPtr<GdkPixbuf> image;
  if (!self->options.icon_image.empty()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    const auto* bytes = reinterpret_cast<const guchar*>(self->options.icon_image.data());
    if (!gdk_pixbuf_loader_write(loader.get(), bytes, self->options.icon_image.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
      std::string message = error != nullptr ? error->message : "unreadable tray image";
      g_clear_error(&error);
      return fail("tray icon image: " + message);
    }
    image = gobject_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }

  self->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const TrayMenuEntry& entry : self->options.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (item == nullptr) {
      return fail("tray menu entry \"" + entry.id + "\" could not be created");
    }
    g_object_set_data_full(G_OBJECT(item), "ruvo-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_item), self);
    gtk_menu_shell_append(GTK_MENU_SHELL(self->menu.get()), item);
    gtk_widget_show(item);
  }

  self->icon.reset(image ? gtk_status_icon_new_from_pixbuf(image.get()) : gtk_status_icon_new());
  if (!self->icon) {
    return fail("tray icon could not be created");
  }
  GtkStatusIcon* icon = self->icon.get();
  gtk_status_icon_set_name(icon, self->options.id.c_str());
  // The tray's window carries the tooltip as its title too, where assistive tools (and our
  // tests) can read it.
  gtk_status_icon_set_title(icon, self->options.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, self->options.tooltip.c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(&Impl::on_button), self);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(&Impl::on_button), self);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&Impl::on_popup), self);
  gtk_status_icon_set_visible(icon, TRUE);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tray::~Tray() = default;

const std::string& Tray::id() const { return m_impl->options.id; }
const std::string& Tray::tooltip() const { return m_impl->options.tooltip; }

}  // namespace ruvo::platform

G_GNUC_END_IGNORE_DEPRECATIONS
