#pragma once
// The global hotkey that toggles the main window: the first free combination of a fixed list
// is claimed at startup and named to the user through the tray tooltip.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/global_hotkey.hpp"

namespace ruvo::desktop {

/// Tried in this order; the first one the system grants wins.
inline constexpr std::array<std::string_view, 4> k_hotkey_candidates = {
    "ctrl+alt+space", "ctrl+alt+n", "ctrl+shift+space", "ctrl+alt+o"};

inline constexpr std::string_view k_no_hotkey_line = "[atajo] ningún atajo global libre";

/// The label shown to the user: "space" becomes "espacio", "+" becomes " + ", all upper case
/// ("ctrl+alt+space" -> "CTRL + ALT + ESPACIO").
std::string hotkey_label(std::string_view text);

/// "[atajo] evento Pressed" / "[atajo] evento Released".
std::string hotkey_event_line(platform::HotkeyState state);

/// What one hotkey event does to the main window.
enum class HotkeyAction { None, Hide, Show };

/// Only a press acts: a window that is visible and focused is hidden; one that is hidden,
/// minimised or behind other windows is shown. A query that failed counts as "no".
HotkeyAction hotkey_action(platform::HotkeyState state, bool window_exists,
                           std::optional<bool> visible, std::optional<bool> focused);

/// Claims the first free candidate with `handler`. Returns the claimed text, or nothing after
/// writing the one "no free hotkey" line to standard error. Refusals are otherwise silent.
std::optional<std::string> claim_hotkey(platform::GlobalHotkeys& service,
                                        const platform::HotkeyHandler& handler);

/// The hotkey handler: logs the event, then hides or shows the window "main" as
/// hotkey_action() says; showing goes through `show_main_window`.
void on_hotkey(platform::App& app, platform::HotkeyState state,
               const std::function<void(platform::App&)>& show_main_window);

}  // namespace ruvo::desktop
