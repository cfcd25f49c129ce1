#pragma once
// The notification-area icon with its menu. Lives on the main thread; handlers run there.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.hpp"

namespace ruvo::platform {

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };

/// A pointer event on the icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind;
  MouseButton button = MouseButton::Left;       // for clicks
  MouseButtonState state = MouseButtonState::Up;  // for clicks
};

/// Which notification area shows the icon.
enum class TrayHost {
  StatusNotifier,  // an item registered with the session's StatusNotifierWatcher
  XEmbed,          // an icon embedded in an X11 system tray
  Unseen,          // nothing shows it: the user cannot reach its menu
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  /// Off: the menu opens on a right click only, and a left click is an ordinary event.
  bool menu_on_left_click = false;
  /// Encoded image (PNG and the like); empty: an icon without an image.
  std::string icon_image;
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
 public:
  struct Impl;
  /// Creates the icon and its menu and shows it in the session's notification area. An
  /// image that cannot be decoded leaves the icon without one. Fails only when no display is
  /// open or the menu or icon cannot be made; a session without any notification area is no
  /// failure (see host()).
  static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& id() const;
  const std::string& tooltip() const;
  /// Where the icon shows, as found when it was created.
  TrayHost host() const;

  Impl& impl() { return *m_impl; }

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ruvo::platform
