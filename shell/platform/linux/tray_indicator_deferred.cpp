// libayatana-appindicator (and the D-Bus menu libraries it brings) is opened when the tray
// icon is made, after the first page is on screen, rather than at exec: see DeferredLibrary.
// Without the library app_indicator_new gives nullptr and the tray falls back or reports it.

#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/deferred_library.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

ruvo::platform::linux_native::DeferredLibrary& indicator_library() {
  static ruvo::platform::linux_native::DeferredLibrary library("libayatana-appindicator3.so.1");
  return library;
}

}  // namespace

extern "C" {

AppIndicator* app_indicator_new(const gchar* id, const gchar* icon_name,
                                AppIndicatorCategory category) {
  static const auto real = RUVO_DEFERRED(indicator_library(), app_indicator_new);
  return real != nullptr ? real(id, icon_name, category) : nullptr;
}

// The setters below are only reached with an indicator, so the library is there.

void app_indicator_set_status(AppIndicator* self, AppIndicatorStatus status) {
  static const auto real = RUVO_DEFERRED(indicator_library(), app_indicator_set_status);
  if (real != nullptr) {
    real(self, status);
  }
}

void app_indicator_set_menu(AppIndicator* self, GtkMenu* menu) {
  static const auto real = RUVO_DEFERRED(indicator_library(), app_indicator_set_menu);
  if (real != nullptr) {
    real(self, menu);
  }
}

void app_indicator_set_icon_full(AppIndicator* self, const gchar* icon_name,
                                 const gchar* icon_desc) {
  static const auto real = RUVO_DEFERRED(indicator_library(), app_indicator_set_icon_full);
  if (real != nullptr) {
    real(self, icon_name, icon_desc);
  }
}

void app_indicator_set_icon_theme_path(AppIndicator* self, const gchar* icon_theme_path) {
  static const auto real = RUVO_DEFERRED(indicator_library(), app_indicator_set_icon_theme_path);
  if (real != nullptr) {
    real(self, icon_theme_path);
  }
}

void app_indicator_set_title(AppIndicator* self, const gchar* title) {
  static const auto real = RUVO_DEFERRED(indicator_library(), app_indicator_set_title);
  if (real != nullptr) {
    real(self, title);
  }
}

}  // extern "C"

G_GNUC_END_IGNORE_DEPRECATIONS
