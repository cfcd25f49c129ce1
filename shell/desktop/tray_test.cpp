/*
 * Tests the display-free tray helpers: the tooltip text with and without a formatted hotkey label,
 * the menu's order and id-to-action mapping, and a table of icon events against the actions they
 * should cause.
 */
#include "desktop/tray.hpp"

#include <gtest/gtest.h>

#include "desktop/hotkey.hpp"

namespace ruvo::desktop {
namespace {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEvent;

TEST(TrayTooltip, NamesTheClaimedHotkey) {
  // hotkey_label turns the lowercase spec into the upper-case, spaced form that the tooltip then
  // appends.
  EXPECT_EQ(tray_tooltip(hotkey_label("ctrl+shift+space")),
            "ruvo \xE2\x80\x94 CTRL + SHIFT + ESPACIO");
  EXPECT_EQ(tray_tooltip(hotkey_label("ctrl+alt+n")), "ruvo — CTRL + ALT + N");
  EXPECT_EQ(tray_tooltip(std::nullopt), "ruvo");
}

TEST(TrayMenu, HasOpenThenQuit) {
  const std::vector<platform::TrayMenuEntry> menu = tray_menu();
  // ASSERT rather than EXPECT, so a shorter menu stops the test before menu[1] is indexed.
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].id, "abrir");
  EXPECT_EQ(menu[0].text, "Abrir ruvo");
  EXPECT_EQ(menu[1].id, "salir");
  EXPECT_EQ(menu[1].text, "Salir");
  EXPECT_EQ(tray_menu_action("abrir"), TrayAction::ShowMainWindow);
  EXPECT_EQ(tray_menu_action("salir"), TrayAction::Quit);
  // Any id outside the menu falls through to None.
  EXPECT_EQ(tray_menu_action("otro"), TrayAction::None);
}

TEST(TrayIconAction, EveryLeftClickShowsNothingElseActs) {
  struct Case {
    TrayIconEvent event;
    TrayAction expected;
  };
  using K = TrayIconEvent::Kind;
  // Only Click with the left button acts, whatever its state; a left DoubleClick and the
  // pointer-only kinds, built with just a kind, all expect None.
  const Case cases[] = {
      {{K::Click, MouseButton::Left, MouseButtonState::Down}, TrayAction::ShowMainWindow},
      {{K::Click, MouseButton::Left, MouseButtonState::Up}, TrayAction::ShowMainWindow},
      {{K::Click, MouseButton::Right, MouseButtonState::Up}, TrayAction::None},
      {{K::Click, MouseButton::Middle, MouseButtonState::Down}, TrayAction::None},
      {{K::DoubleClick, MouseButton::Left, MouseButtonState::Down}, TrayAction::None},
      {{K::Enter}, TrayAction::None},
      {{K::Move}, TrayAction::None},
      {{K::Leave}, TrayAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_icon_action(c.event), c.expected);
  }
}

}  // namespace
}  // namespace ruvo::desktop
