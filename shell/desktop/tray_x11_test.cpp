// The tray against a real display (the private Xvfb of hotkey_x11_test.cpp's environment).

#include <gtest/gtest.h>

#include "desktop/tray.hpp"

namespace ruvo::desktop {
namespace {

TEST(TrayX11, UnreadableImageFailsTheTray) {
  auto app = platform::App::create();
  ASSERT_TRUE(app.ok()) << app.error();
  int shows = 0;
  platform::Result<void> created =
      create_tray(**app, std::nullopt, "not an image", [&](platform::App&) { ++shows; });
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().rfind("tray icon image: ", 0), 0u) << created.error();
}

TEST(TrayX11, QuitEndsTheLoopWithZeroAfterExit) {
  auto app = platform::App::create();
  ASSERT_TRUE(app.ok()) << app.error();
  ASSERT_TRUE(create_tray(**app, std::string("CTRL + ALT + N"), "", [](platform::App&) {}).ok());
  bool exit_seen = false;
  const int code = (*app)->run([&](platform::App& running, platform::RunEvent event) {
    if (event == platform::RunEvent::Ready) {
      run_tray_action(running, tray_menu_action("salir"), [](platform::App&) {});
    } else {
      exit_seen = true;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(exit_seen);
}

}  // namespace
}  // namespace ruvo::desktop
