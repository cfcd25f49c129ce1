#pragma once
// Native handles for platform code under shell/platform that needs GTK itself (dialogs and
// the like). Never include this outside shell/platform.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../app.hpp"
#include "../window.hpp"

namespace ruvo::platform::linux_native {

/// The GtkWindow of `window`, e.g. as the parent of a dialog.
GtkWindow* gtk_window(Window& window);

/// The web view inside `window`.
WebKitWebView* web_view(Window& window);

/// The web context shared by every window of `app`.
WebKitWebContext* web_context(App& app);

}  // namespace ruvo::platform::linux_native
