#pragma once
// The global hotkey service: system-wide key combinations delivered to the application however
// the focus lies. Created empty; combinations are claimed one by one. All calls, and every
// handler call, happen on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

namespace ruvo::platform {

/// Whether the combination went down or came back up.
enum class HotkeyState { Pressed, Released };

using HotkeyHandler = std::function<void(HotkeyState)>;

/// Modifier bits of an accelerator.
enum Modifier : unsigned {
  k_mod_ctrl = 1u << 0,
  k_mod_alt = 1u << 1,
  k_mod_shift = 1u << 2,
  k_mod_super = 1u << 3,
};

/// A parsed accelerator text such as "ctrl+alt+space": modifier bits and one key name.
struct Accelerator {
  unsigned modifiers = 0;
  std::string key;  // lower case: "space", "n", "f5", ...

  bool operator==(const Accelerator&) const = default;
};

/// Parses "modifier+...+key" (modifiers ctrl/control, alt, shift, super; case-insensitive;
/// exactly one key, last). Fails on an empty part, a repeated modifier or a missing key.
Result<Accelerator> parse_accelerator(std::string_view text);

class GlobalHotkeys {
 public:
  struct Impl;
  GlobalHotkeys();
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  /// Claims `text` for this application and calls `handler` on each press and release. Fails
  /// when the text does not parse, the display offers no global hotkeys, or another
  /// application holds the combination; a failed claim leaves nothing behind.
  Result<void> register_hotkey(std::string_view text, HotkeyHandler handler);

  /// Gives back every claimed combination.
  void unregister_all();

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ruvo::platform
