// The hotkey claim against a real X server (a private Xvfb): another client holding a
// combination makes our grab fail, partial grabs are undone, and presses and releases arrive.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "desktop/hotkey.hpp"
#include "platform/child_process.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ruvo::desktop {
namespace {

using platform::HotkeyState;

class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    // Servers started at the same moment can race for one display number and the loser
    // exits: try again, a bounded number of times.
    std::string display;
    for (int attempt = 0; attempt < 10 && display.empty(); ++attempt) {
      auto spawned = platform::spawn_piped(
          "/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
      ASSERT_TRUE(spawned.ok()) << spawned.error();
      m_server = std::move(spawned).value();
      std::optional<platform::ChildEvent> event;
      while ((event = m_server.events->next()) && event->kind == platform::ChildEvent::Kind::Stderr) {
      }
      if (event && event->kind == platform::ChildEvent::Kind::Stdout) {
        display = ":" + event->data.substr(0, event->data.find('\n'));
      } else {
        (void)m_server.child->kill();
      }
      m_server.events->close();  // its further output is of no interest
    }
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    if (m_server.child) {
      (void)m_server.child->kill();
    }
  }

 private:
  platform::SpawnedChild m_server;
};

// A second X client, as another program holding hotkeys would be.
class OtherClient {
 public:
  OtherClient() : m_display(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (m_display != nullptr) {
      XCloseDisplay(m_display);
    }
  }
  // Grabs one exact modifier state; true when X granted it.
  bool grab(KeySym keysym, unsigned modifiers) {
    s_error = 0;
    XErrorHandler previous = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), modifiers,
             DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return s_error == 0;
  }

 private:
  static int on_error(Display*, XErrorEvent* event) {
    s_error = event->error_code;
    return 0;
  }
  static inline int s_error = 0;
  Display* m_display;
};

std::vector<HotkeyState> g_events;

void record(HotkeyState state) { g_events.push_back(state); }

// Runs the main loop until `count` events arrived, bounded.
bool wait_for_events(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_events.size() < count && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    usleep(1000);
  }
  return g_events.size() >= count;
}

void xdotool(const std::vector<std::string>& args) {
  platform::Result<int> status = platform::run_and_wait("xdotool", args);
  ASSERT_TRUE(status.ok() && *status == 0);
}

TEST(HotkeyX11, HeldCombinationFallsThroughToTheNextCandidate) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XK_space, ControlMask | Mod1Mask));
  platform::GlobalHotkeys service;
  EXPECT_EQ(claim_hotkey(service, record), "ctrl+alt+n");
}

TEST(HotkeyX11, PartialGrabOfAFailedCandidateIsUndone) {
  OtherClient holder;
  // Only the CapsLock variant is taken: our plain grab succeeds first, then the claim fails.
  ASSERT_TRUE(holder.grab(XK_o, ControlMask | Mod1Mask | LockMask));
  platform::GlobalHotkeys service;
  EXPECT_FALSE(service.register_hotkey("ctrl+alt+o", record).ok());
  OtherClient later;
  EXPECT_TRUE(later.grab(XK_o, ControlMask | Mod1Mask));
}

TEST(HotkeyX11, NoFreeCandidateWritesOneLine) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XK_space, ControlMask | Mod1Mask));
  ASSERT_TRUE(other.grab(XK_n, ControlMask | Mod1Mask));
  ASSERT_TRUE(other.grab(XK_space, ControlMask | ShiftMask));
  ASSERT_TRUE(other.grab(XK_o, ControlMask | Mod1Mask));
  char path[] = "/tmp/ruvo-hotkey-err-XXXXXX";
  int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  int saved = dup(2);
  dup2(capture, 2);
  platform::GlobalHotkeys service;
  std::optional<std::string> claimed = claim_hotkey(service, record);
  dup2(saved, 2);
  close(saved);
  close(capture);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  EXPECT_EQ(claimed, std::nullopt);
  EXPECT_EQ(text.str(), "[atajo] ningún atajo global libre\n");
}

TEST(HotkeyX11, DeliversPressAndReleaseEvenWhenModifiersGoFirst) {
  platform::GlobalHotkeys service;
  g_events.clear();
  ASSERT_EQ(claim_hotkey(service, record), "ctrl+alt+space");
  xdotool({"key", "ctrl+alt+space"});
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(g_events, (std::vector{HotkeyState::Pressed, HotkeyState::Released}));
  // Let the modifiers go before the key: X reports the release without them.
  xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "space", "keyup", "ctrl", "keyup", "alt",
           "keyup", "space"});
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(g_events[2], HotkeyState::Pressed);
  EXPECT_EQ(g_events[3], HotkeyState::Released);
  // With CapsLock on the combination still counts.
  xdotool({"key", "Caps_Lock", "key", "ctrl+alt+space", "key", "Caps_Lock"});
  ASSERT_TRUE(wait_for_events(6));
  EXPECT_EQ(g_events[4], HotkeyState::Pressed);
}

TEST(HotkeyX11, ReleaseArrivesWhenTheKeymapChangesWhileTheKeyIsHeld) {
  // The first synthetic key of a session announces a new keyboard just before the press, so
  // the grabs are taken again while the combination is held: its release must still count.
  platform::GlobalHotkeys service;
  g_events.clear();
  ASSERT_EQ(claim_hotkey(service, record), "ctrl+alt+space");
  xdotool({"keydown", "ctrl+alt+space"});
  ASSERT_TRUE(wait_for_events(1));
  platform::Result<int> reloaded = platform::run_and_wait("setxkbmap", {"-layout", "us"});
  ASSERT_TRUE(reloaded.ok() && *reloaded == 0);
  // Let the loop see the new map and regrab before the key goes up.
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  xdotool({"keyup", "space", "keyup", "alt", "keyup", "ctrl"});
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(g_events, (std::vector{HotkeyState::Pressed, HotkeyState::Released}));
}

TEST(HotkeyX11, HotkeySurvivesAKeyboardLayoutChange) {
  // In Dvorak "n" sits where QWERTY has "b": a grab left on the old key code would miss the
  // press and steal ctrl+alt+b from everyone else.
  platform::GlobalHotkeys service;
  g_events.clear();
  ASSERT_TRUE(service.register_hotkey("ctrl+alt+n", record).ok());
  platform::Result<int> switched = platform::run_and_wait("setxkbmap", {"-layout", "us", "-variant", "dvorak"});
  ASSERT_TRUE(switched.ok() && *switched == 0);
  // Until the loop has seen the new map, the old grab stands; pump until it moved.
  OtherClient probe;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool moved = false;
  while (!moved && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    usleep(1000);
    OtherClient taker;
    moved = !taker.grab(XK_n, ControlMask | Mod1Mask);  // held by us again: moved
  }
  EXPECT_TRUE(moved);
  xdotool({"key", "ctrl+alt+n"});
  const bool pressed = wait_for_events(2);
  // The key QWERTY called "b" is free again for other programs.
  EXPECT_TRUE(probe.grab(XK_x, ControlMask | Mod1Mask));
  (void)platform::run_and_wait("setxkbmap", {"-layout", "us"});
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    usleep(1000);
  }
  ASSERT_TRUE(pressed);
  EXPECT_EQ(g_events, (std::vector{HotkeyState::Pressed, HotkeyState::Released}));
}

TEST(HotkeyX11, UnregisteredCombinationIsFreeAgain) {
  {
    platform::GlobalHotkeys service;
    ASSERT_TRUE(service.register_hotkey("ctrl+alt+n", record).ok());
    EXPECT_FALSE(service.register_hotkey("ctrl+alt+n", record).ok());
  }
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_n, ControlMask | Mod1Mask));
}

}  // namespace
}  // namespace ruvo::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ruvo::desktop::XServer);
  return RUN_ALL_TESTS();
}
