/*
 * Turns hotkey strings into user-facing labels, claims the first candidate combination the system
 * grants, and decides on each press whether the main window is hidden or shown. on_hotkey gathers
 * the window's state and asks the window system about focus only when the window is visible. It
 * then hands that state to hotkey_action, which keeps the decision a pure function.
 */
#include "desktop/hotkey.hpp"

#include <algorithm>
#include <cctype>

#include "platform/keyboard_focus.hpp"
#include "platform/std_streams.hpp"

namespace ruvo::desktop {

namespace {

// The search resumes past the inserted text, so a replacement that contains the pattern is not
// matched again; e.g. "+" to " + " on "a+b" gives "a + b", and the next search starts at index 4
// and finds nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string hotkey_label(std::string_view text) {
  std::string label(text);
  // "space" is replaced before upper-casing, so an input already written as "SPACE" stays
  // untranslated.
  replace_all(label, "space", "espacio");
  replace_all(label, "+", " + ");
  std::transform(label.begin(), label.end(), label.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return label;
}

std::string hotkey_event_line(platform::HotkeyState state) {
  return std::string("[atajo] evento ") +
         (state == platform::HotkeyState::Pressed ? "Pressed" : "Released");
}

HotkeyAction hotkey_action(platform::HotkeyState state, bool window_exists,
                           std::optional<bool> visible, std::optional<bool> focused) {
  if (state != platform::HotkeyState::Pressed || !window_exists) {
    return HotkeyAction::None;
  }
  if (visible.value_or(false) && focused.value_or(false)) {
    return HotkeyAction::Hide;
  }
  return HotkeyAction::Show;
}

std::optional<std::string> claim_hotkey(platform::GlobalHotkeys& service,
                                        const platform::HotkeyHandler& handler) {
  for (std::string_view candidate : k_hotkey_candidates) {
    if (service.register_hotkey(candidate, handler).ok()) {
      return std::string(candidate);
    }
  }
  platform::write_line(platform::StdStream::Err, k_no_hotkey_line);
  return std::nullopt;
}

void on_hotkey(platform::App& app, platform::HotkeyState state,
               const std::function<void(platform::App&)>& show_main_window) {
  platform::write_line(platform::StdStream::Err, hotkey_event_line(state));
  platform::Window* window = app.window("main");
  const bool exists = window != nullptr;
  std::optional<bool> visible;
  std::optional<bool> focused;
  // State is queried only on a press; for a release both stay empty, and hotkey_action returns
  // None regardless.
  if (exists && state == platform::HotkeyState::Pressed) {
    visible = window->is_visible();
    if (*visible) {
      // The grab that delivers this press makes the toolkit think the window lost focus;
      // the window system's own answer is the one that counts.
      platform::Result<bool> has_focus = platform::has_keyboard_focus(*window);
      if (has_focus.ok()) {
        focused = *has_focus;
      }
    }
  }
  switch (hotkey_action(state, exists, visible, focused)) {
    case HotkeyAction::Hide:
      // window is non-null here because hotkey_action returns Hide only when window_exists is
      // true.
      window->hide();
      break;
    case HotkeyAction::Show:
      show_main_window(app);
      break;
    case HotkeyAction::None:
      break;
  }
}

}  // namespace ruvo::desktop
