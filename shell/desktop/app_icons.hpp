#pragma once
// The application icon, rendered at build time from its one source image into the usual
// sizes. The window, the tray and the desktop entry all show this image.

#include <span>
#include <string_view>

namespace ruvo::desktop {

/// One rendering: its edge in pixels and the PNG bytes.
struct AppIcon {
  int size;
  std::string_view png;
};

/// Every size that was rendered, smallest first; empty when the build had no renderer.
std::span<const AppIcon> app_icons();

/// The rendering closest to `size` (the next larger one if any), or empty bytes.
std::string_view app_icon_png(int size);

/// Makes every rendering the icon of the program's windows.
void use_app_icon_for_windows();

}  // namespace ruvo::desktop
