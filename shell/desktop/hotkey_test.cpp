/*
 * Pins the pure parts of the hotkey code: label rewriting, the fixed candidate order, the
 * requirement that each candidate parses as an accelerator, the event log lines, and the
 * press-only decision table. The table also covers the cases where a visibility or focus query
 * failed and counts as false.
 */
#include "desktop/hotkey.hpp"

#include <gtest/gtest.h>

namespace ruvo::desktop {
namespace {

using platform::HotkeyState;

TEST(HotkeyLabel, FollowsTheThreeSteps) {
  EXPECT_EQ(hotkey_label("ctrl+alt+space"), "CTRL + ALT + ESPACIO");
  EXPECT_EQ(hotkey_label("ctrl+alt+n"), "CTRL + ALT + N");
  EXPECT_EQ(hotkey_label("ctrl+shift+space"), "CTRL + SHIFT + ESPACIO");
  EXPECT_EQ(hotkey_label("ctrl+alt+o"), "CTRL + ALT + O");
  // Every "space" is replaced, also inside other words, before upper-casing.
  EXPECT_EQ(hotkey_label("shift+backspace"), "SHIFT + BACKESPACIO");
  // Already in upper case, "SPACE" does not match the lower-case pattern, so it passes through
  // unchanged.
  EXPECT_EQ(hotkey_label("SPACE"), "SPACE");
}

TEST(HotkeyCandidates, AreTriedInTheFixedOrder) {
  EXPECT_EQ(k_hotkey_candidates[0], "ctrl+alt+space");
  EXPECT_EQ(k_hotkey_candidates[1], "ctrl+alt+n");
  EXPECT_EQ(k_hotkey_candidates[2], "ctrl+shift+space");
  EXPECT_EQ(k_hotkey_candidates[3], "ctrl+alt+o");
  for (std::string_view candidate : k_hotkey_candidates) {
    // Each candidate must also be accepted by the accelerator parser.
    EXPECT_TRUE(platform::parse_accelerator(candidate).ok()) << candidate;
  }
}

TEST(HotkeyEventLine, NamesTheState) {
  EXPECT_EQ(hotkey_event_line(HotkeyState::Pressed), "[atajo] evento Pressed");
  EXPECT_EQ(hotkey_event_line(HotkeyState::Released), "[atajo] evento Released");
}

TEST(HotkeyAction, TogglesOnlyOnPress) {
  struct Case {
    HotkeyState state;
    bool exists;
    std::optional<bool> visible;
    std::optional<bool> focused;
    HotkeyAction expected;
  };
  // Each row gives state, window present, visible, focused and the expected action; only a press
  // on a window that is both visible and focused hides it.
  const Case cases[] = {
      {HotkeyState::Pressed, true, true, true, HotkeyAction::Hide},
      {HotkeyState::Pressed, true, true, false, HotkeyAction::Show},
      {HotkeyState::Pressed, true, false, std::nullopt, HotkeyAction::Show},
      {HotkeyState::Pressed, true, std::nullopt, true, HotkeyAction::Show},   // query failed
      {HotkeyState::Pressed, true, true, std::nullopt, HotkeyAction::Show},   // query failed
      {HotkeyState::Pressed, false, std::nullopt, std::nullopt, HotkeyAction::None},
      {HotkeyState::Released, true, true, true, HotkeyAction::None},
      {HotkeyState::Released, true, false, false, HotkeyAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hotkey_action(c.state, c.exists, c.visible, c.focused), c.expected);
  }
}

}  // namespace
}  // namespace ruvo::desktop
