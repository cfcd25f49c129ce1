// The tray icon on Linux desktops, through whichever notification area the session has:
// - a StatusNotifierItem (libayatana-appindicator) when a watcher owns its name on the session
//   bus: GNOME with its extension, KDE, and every Wayland session;
// - else a GtkStatusIcon, which only an XEmbed tray on X11 shows.
// When neither is there the icon exists but nobody shows it; shown() says so, so that the
// program can still be quit another way.

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>

#include "gobject_ptr.hpp"
#include "platform/tray.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace ruvo::platform {

using linux_native::gobject_ref;
using linux_native::GObjectPtr;

namespace {

constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";

// Asking GLib for the session bus when none is configured would make it start one through
// dbus-launch: a stray daemon per start. Only ask where a bus is known to exist.
bool session_bus_configured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

bool watcher_present() {
  if (!session_bus_configured()) {
    return false;
  }
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", k_watcher_name), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// An XEmbed tray owns the manager selection of the screen.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return false;
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string name =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

// The indicator names its image by file; a per-user folder of our own holds it.
std::string write_indicator_icon(const std::string& id, const std::string& png) {
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/ruvo-icons";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return {};
  }
  const std::string path = folder + "/" + id + ".png";
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), &error)) {
    g_clear_error(&error);
    return {};
  }
  return folder;
}

}  // namespace

struct Tray::Impl {
  TrayOptions options;
  TrayHost host = TrayHost::Unseen;
  GObjectPtr<GtkStatusIcon> icon;
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;  // sunk: ours until destroyed

  ~Impl() {
    if (icon) {
      gtk_status_icon_set_visible(icon.get(), FALSE);
    }
    if (indicator) {
      app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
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

  Result<void> build_menu() {
    menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const TrayMenuEntry& entry : options.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      if (item == nullptr) {
        return fail("tray menu entry \"" + entry.id + "\" could not be created");
      }
      g_object_set_data_full(G_OBJECT(item), "ruvo-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
      gtk_widget_show(item);
    }
    return {};
  }

  Result<void> create_indicator() {
    indicator.reset(
        app_indicator_new(options.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator) {
      return fail("tray indicator could not be created");
    }
    AppIndicator* item = indicator.get();
    if (!options.icon_image.empty()) {
      const std::string folder = write_indicator_icon(options.id, options.icon_image);
      if (!folder.empty()) {
        app_indicator_set_icon_theme_path(item, folder.c_str());
        app_indicator_set_icon_full(item, options.id.c_str(), options.tooltip.c_str());
      }
    }
    // The item has no tooltip of its own; hosts show its title where a tooltip would go.
    app_indicator_set_title(item, options.tooltip.c_str());
    app_indicator_set_menu(item, GTK_MENU(menu.get()));
    app_indicator_set_status(item, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Result<void> create_status_icon(GdkPixbuf* image) {
    icon.reset(image ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new());
    if (!icon) {
      return fail("tray icon could not be created");
    }
    GtkStatusIcon* status = icon.get();
    gtk_status_icon_set_name(status, options.id.c_str());
    // The tray's window carries the tooltip as its title too, where assistive tools (and our
    // tests) can read it.
    gtk_status_icon_set_title(status, options.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(status, options.tooltip.c_str());
    g_signal_connect(status, "button-press-event", G_CALLBACK(&Impl::on_button), this);
    g_signal_connect(status, "button-release-event", G_CALLBACK(&Impl::on_button), this);
    g_signal_connect(status, "popup-menu", G_CALLBACK(&Impl::on_popup), this);
    gtk_status_icon_set_visible(status, TRUE);
    return {};
  }
};

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options) {
  if (gdk_display_get_default() == nullptr) {
    return fail("no display is open");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl* self = impl.get();

  // An image that does not decode leaves the icon without one; it is no reason to lose the
  // tray (and with it the way to quit).
  GObjectPtr<GdkPixbuf> image;
  if (!self->options.icon_image.empty()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const auto* bytes = reinterpret_cast<const guchar*>(self->options.icon_image.data());
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), bytes, self->options.icon_image.size(), &error);
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    if (written && closed && gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr) {
      image = gobject_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    } else {
      self->options.icon_image.clear();
    }
  }

  if (auto built = self->build_menu(); !built) {
    return fail(built.error());
  }
  if (watcher_present()) {
    if (auto made = self->create_indicator(); !made) {
      return fail(made.error());
    }
    self->host = TrayHost::StatusNotifier;
  } else {
    if (auto made = self->create_status_icon(image.get()); !made) {
      return fail(made.error());
    }
    self->host = xembed_tray_present() ? TrayHost::XEmbed : TrayHost::Unseen;
  }
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tray::~Tray() = default;

const std::string& Tray::id() const { return m_impl->options.id; }
const std::string& Tray::tooltip() const { return m_impl->options.tooltip; }
TrayHost Tray::host() const { return m_impl->host; }

}  // namespace ruvo::platform

G_GNUC_END_IGNORE_DEPRECATIONS
