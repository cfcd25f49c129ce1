#include <vector>

#include "desktop/app_icons.hpp"
#include "platform/window_icon.hpp"

namespace ruvo::desktop {

std::string_view app_icon_png(int size) {
  std::string_view best;
  for (const AppIcon& icon : app_icons()) {
    best = icon.png;
    if (icon.size >= size) {
      break;
    }
  }
  return best;
}

void use_app_icon_for_windows() {
  std::vector<std::string_view> images;
  for (const AppIcon& icon : app_icons()) {
    // Window managers scale down; the largest renderings only cost memory in the property.
    if (icon.size <= 256) {
      images.push_back(icon.png);
    }
  }
  platform::set_default_window_icons(images);
}

}  // namespace ruvo::desktop
