#pragma once
// The notification-area icon: tooltip naming the hotkey, a two-entry menu ("Abrir ruvo",
// "Salir") and a left click that brings the window back. Its menu is the only way to quit.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace ruvo::desktop {

inline constexpr std::string_view k_tray_id = "ruvo-tray";

/// "ruvo — " + the hotkey label, or the bare "ruvo" when no hotkey was claimed.
std::string tray_tooltip(const std::optional<std::string>& hotkey_label);

/// The menu: "abrir" ("Abrir ruvo") then "salir" ("Salir").
std::vector<platform::TrayMenuEntry> tray_menu();

enum class TrayAction { None, ShowMainWindow, Quit };

/// What choosing menu entry `id` does.
TrayAction tray_menu_action(std::string_view id);

/// What a pointer event on the icon does: every left click (down or up) shows the window.
TrayAction tray_icon_action(const platform::TrayIconEvent& event);

/// Runs `action`: show the window, or request an orderly exit with code 0 (ending the
/// process directly when no loop is left to ask).
void run_tray_action(platform::App& app, TrayAction action,
                     const std::function<void(platform::App&)>& show_main_window);

/// The line written when no notification area shows the icon.
inline constexpr std::string_view k_no_tray_line =
    "[bandeja] ningún área de notificación muestra el icono: cerrar la ventana cierra ruvo";

/// Whether the user can reach the tray's menu (and with it "Salir"). False before the tray
/// exists and when no notification area shows it.
bool tray_reachable(platform::App& app);

/// Creates the tray icon and keeps it in the application's state until exit. When nothing
/// shows it, writes k_no_tray_line on standard error.
platform::Result<void> create_tray(platform::App& app, const std::optional<std::string>& hotkey_label,
                                   std::string icon_image,
                                   std::function<void(platform::App&)> show_main_window);

}  // namespace ruvo::desktop
