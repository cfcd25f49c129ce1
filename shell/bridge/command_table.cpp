/*
 * Holds the fixed allow-list of commands the page may invoke and looks them up by identifier. Each
 * row pairs the full identifier, "plugin:" followed by a module, a "|" and a command name, with
 * that module and that name as separate strings, so a caller that finds a row can dispatch on the
 * two parts without parsing the identifier. The table is a constexpr array with static storage,
 * and both accessors hand out a view or a pointer into it that stays valid for the life of the
 * program. An identifier missing from the table yields nullptr from the lookup.
 */
#include "command_table.hpp"

#include <algorithm>
#include <array>

namespace ruvo::bridge {
namespace {

// What the page may call. Window setters, webview creation, dialog confirm/ask as commands of
// their own, the hotkey service and any process service are deliberately absent.
constexpr std::array k_commands = {
    // clang-format off
    CommandDef{"plugin:app|bundle_type", "app", "bundle_type"},
    CommandDef{"plugin:app|identifier", "app", "identifier"},
    CommandDef{"plugin:app|name", "app", "name"},
    CommandDef{"plugin:app|register_listener", "app", "register_listener"},
    CommandDef{"plugin:app|remove_listener", "app", "remove_listener"},
    CommandDef{"plugin:app|supports_multiple_windows", "app", "supports_multiple_windows"},
    CommandDef{"plugin:app|runtime_version", "app", "runtime_version"},
    CommandDef{"plugin:app|version", "app", "version"},
    CommandDef{"plugin:dialog|message", "dialog", "message"},
    CommandDef{"plugin:dialog|open", "dialog", "open"},
    CommandDef{"plugin:dialog|save", "dialog", "save"},
    CommandDef{"plugin:event|emit", "event", "emit"},
    CommandDef{"plugin:event|emit_to", "event", "emit_to"},
    CommandDef{"plugin:event|listen", "event", "listen"},
    CommandDef{"plugin:event|unlisten", "event", "unlisten"},
    CommandDef{"plugin:image|from_bytes", "image", "from_bytes"},
    CommandDef{"plugin:image|from_path", "image", "from_path"},
    CommandDef{"plugin:image|new", "image", "new"},
    CommandDef{"plugin:image|rgba", "image", "rgba"},
    CommandDef{"plugin:image|size", "image", "size"},
    CommandDef{"plugin:menu|append", "menu", "append"},
    CommandDef{"plugin:menu|create_default", "menu", "create_default"},
    CommandDef{"plugin:menu|get", "menu", "get"},
    CommandDef{"plugin:menu|insert", "menu", "insert"},
    CommandDef{"plugin:menu|is_checked", "menu", "is_checked"},
    CommandDef{"plugin:menu|is_enabled", "menu", "is_enabled"},
    CommandDef{"plugin:menu|items", "menu", "items"},
    CommandDef{"plugin:menu|new", "menu", "new"},
    CommandDef{"plugin:menu|popup", "menu", "popup"},
    CommandDef{"plugin:menu|prepend", "menu", "prepend"},
    CommandDef{"plugin:menu|remove", "menu", "remove"},
    CommandDef{"plugin:menu|remove_at", "menu", "remove_at"},
    CommandDef{"plugin:menu|set_accelerator", "menu", "set_accelerator"},
    CommandDef{"plugin:menu|set_as_app_menu", "menu", "set_as_app_menu"},
    CommandDef{"plugin:menu|set_as_help_menu_for_nsapp", "menu", "set_as_help_menu_for_nsapp"},
    CommandDef{"plugin:menu|set_as_window_menu", "menu", "set_as_window_menu"},
    CommandDef{"plugin:menu|set_as_windows_menu_for_nsapp", "menu", "set_as_windows_menu_for_nsapp"},
    CommandDef{"plugin:menu|set_checked", "menu", "set_checked"},
    CommandDef{"plugin:menu|set_enabled", "menu", "set_enabled"},
    CommandDef{"plugin:menu|set_icon", "menu", "set_icon"},
    CommandDef{"plugin:menu|set_text", "menu", "set_text"},
    CommandDef{"plugin:menu|text", "menu", "text"},
    CommandDef{"plugin:path|basename", "path", "basename"},
    CommandDef{"plugin:path|dirname", "path", "dirname"},
    CommandDef{"plugin:path|extname", "path", "extname"},
    CommandDef{"plugin:path|is_absolute", "path", "is_absolute"},
    CommandDef{"plugin:path|join", "path", "join"},
    CommandDef{"plugin:path|normalize", "path", "normalize"},
    CommandDef{"plugin:path|resolve", "path", "resolve"},
    CommandDef{"plugin:path|resolve_directory", "path", "resolve_directory"},
    CommandDef{"plugin:resources|close", "resources", "close"},
    CommandDef{"plugin:shell|open", "shell", "open"},
    CommandDef{"plugin:tray|get_by_id", "tray", "get_by_id"},
    CommandDef{"plugin:tray|new", "tray", "new"},
    CommandDef{"plugin:tray|remove_by_id", "tray", "remove_by_id"},
    CommandDef{"plugin:tray|set_icon", "tray", "set_icon"},
    CommandDef{"plugin:tray|set_icon_as_template", "tray", "set_icon_as_template"},
    CommandDef{"plugin:tray|set_icon_with_as_template", "tray", "set_icon_with_as_template"},
    CommandDef{"plugin:tray|set_menu", "tray", "set_menu"},
    CommandDef{"plugin:tray|set_show_menu_on_left_click", "tray", "set_show_menu_on_left_click"},
    CommandDef{"plugin:tray|set_temp_dir_path", "tray", "set_temp_dir_path"},
    CommandDef{"plugin:tray|set_title", "tray", "set_title"},
    CommandDef{"plugin:tray|set_tooltip", "tray", "set_tooltip"},
    CommandDef{"plugin:tray|set_visible", "tray", "set_visible"},
    CommandDef{"plugin:updater|check", "updater", "check"},
    CommandDef{"plugin:updater|download", "updater", "download"},
    CommandDef{"plugin:updater|download_and_install", "updater", "download_and_install"},
    CommandDef{"plugin:updater|install", "updater", "install"},
    CommandDef{"plugin:webview|get_all_webviews", "webview", "get_all_webviews"},
    CommandDef{"plugin:webview|internal_toggle_devtools", "webview", "internal_toggle_devtools"},
    CommandDef{"plugin:webview|webview_position", "webview", "webview_position"},
    CommandDef{"plugin:webview|webview_size", "webview", "webview_size"},
    CommandDef{"plugin:window|activity_name", "window", "activity_name"},
    CommandDef{"plugin:window|available_monitors", "window", "available_monitors"},
    CommandDef{"plugin:window|current_monitor", "window", "current_monitor"},
    CommandDef{"plugin:window|cursor_position", "window", "cursor_position"},
    CommandDef{"plugin:window|get_all_windows", "window", "get_all_windows"},
    CommandDef{"plugin:window|inner_position", "window", "inner_position"},
    CommandDef{"plugin:window|inner_size", "window", "inner_size"},
    CommandDef{"plugin:window|internal_toggle_maximize", "window", "internal_toggle_maximize"},
    CommandDef{"plugin:window|is_always_on_top", "window", "is_always_on_top"},
    CommandDef{"plugin:window|is_closable", "window", "is_closable"},
    CommandDef{"plugin:window|is_decorated", "window", "is_decorated"},
    CommandDef{"plugin:window|is_enabled", "window", "is_enabled"},
    CommandDef{"plugin:window|is_focused", "window", "is_focused"},
    CommandDef{"plugin:window|is_fullscreen", "window", "is_fullscreen"},
    CommandDef{"plugin:window|is_maximizable", "window", "is_maximizable"},
    CommandDef{"plugin:window|is_maximized", "window", "is_maximized"},
    CommandDef{"plugin:window|is_minimizable", "window", "is_minimizable"},
    CommandDef{"plugin:window|is_minimized", "window", "is_minimized"},
    CommandDef{"plugin:window|is_resizable", "window", "is_resizable"},
    CommandDef{"plugin:window|is_visible", "window", "is_visible"},
    CommandDef{"plugin:window|monitor_from_point", "window", "monitor_from_point"},
    CommandDef{"plugin:window|outer_position", "window", "outer_position"},
    CommandDef{"plugin:window|outer_size", "window", "outer_size"},
    CommandDef{"plugin:window|primary_monitor", "window", "primary_monitor"},
    CommandDef{"plugin:window|scale_factor", "window", "scale_factor"},
    CommandDef{"plugin:window|scene_identifier", "window", "scene_identifier"},
    CommandDef{"plugin:window|theme", "window", "theme"},
    CommandDef{"plugin:window|title", "window", "title"},
    // clang-format on
};

}  // namespace

// Exposes the whole table read-only for callers that enumerate it; the span refers to the static
// array, so nothing is copied and it never dangles. Its order is the array's order, grouped by
// module but not strictly alphabetical (runtime_version follows supports_multiple_windows), so
// callers must not rely on sorted order or binary search.
std::span<const CommandDef> command_table() { return k_commands; }

// Linear scan comparing the whole identifier byte for byte, so matching is exact and
// case-sensitive, with no trimming or prefix matching: "plugin:window|title" finds its row, while
// "plugin:window|set_title", "window|title" or "plugin:window|title " return nullptr. Because the
// scan does not depend on order, rows can be added anywhere in the table; if an identifier
// appeared twice, the first row would win. The returned pointer refers into static storage and
// needs no freeing.
const CommandDef* find_command(std::string_view identifier) {
  auto it = std::find_if(k_commands.begin(), k_commands.end(),
                         [&](const CommandDef& c) { return c.identifier == identifier; });
  return it == k_commands.end() ? nullptr : &*it;
}

}  // namespace ruvo::bridge
