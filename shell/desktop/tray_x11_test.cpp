// The tray against a real display (the private Xvfb of hotkey_x11_test.cpp's environment).

#include <gtest/gtest.h>

#include "desktop/tray.hpp"

namespace ruvo::desktop {
namespace {

TEST(TrayX11, UnreadableImageLeavesAnIconWithoutImage) {
  // A broken or missing icon file must not cost the user the tray and its "Salir".
  auto app = platform::App::create();
  ASSERT_TRUE(app.ok()) << app.error();
  for (const char* image : {"not an image", "\x89PNG\r\n\x1a\n truncated", ""}) {
    platform::TrayOptions options;
    options.id = "ruvo-tray";
    options.tooltip = "ruvo";
    options.menu = tray_menu();
    options.icon_image = image;
    auto tray = platform::Tray::create(std::move(options));
    ASSERT_TRUE(tray.ok()) << tray.error();
  }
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
