#include "setup.hpp"

#include <memory>
#include <optional>
#include <string>

#include "assets/asset_lookup.hpp"
#include "backend/launcher.hpp"
#include "desktop/app_icons.hpp"
#include "desktop/hotkey.hpp"
#include "desktop/tray.hpp"
#include "main_window.hpp"
#include "platform/global_hotkey.hpp"

namespace ruvo::core {

namespace {

// The application icon, rendered at build time; the front-end's app image stands in for a
// build made without a renderer, and without either the icon has no image.
std::string app_icon_image() {
  if (std::string_view png = desktop::app_icon_png(64); !png.empty()) {
    return std::string(png);
  }
  const assets::Asset* asset = assets::find_asset(assets::embedded_catalogue(), "/pwa-192.png");
  if (asset == nullptr) {
    return {};
  }
  platform::Result<std::string> bytes = assets::decompress_asset(*asset);
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

}  // namespace

platform::Result<void> run_setup(platform::App& app, const Config& config) {
  (void)config;

  // Step 1: local backend launch. Clear stale backend processes, start the backend beside
  // the executable and relay its output. Never fails the step: report on stderr, go on.
  backend::launch_backend(app.state());

  // Step 2: global hotkey. Claim the first free candidate and form its label. Never fails
  // the step: report on stderr, go on.
  auto& hotkeys = app.state().get<std::unique_ptr<platform::GlobalHotkeys>>();
  std::optional<std::string> claimed = desktop::claim_hotkey(
      *hotkeys, [&app](platform::HotkeyState state) {
        desktop::on_hotkey(app, state, show_main_window);
      });
  std::optional<std::string> label;
  if (claimed) {
    label = desktop::hotkey_label(*claimed);
  }

  // Step 3: notification-area icon, its tooltip carrying the hotkey label of step 2. A
  // failure here fails the step (and the program).
  return desktop::create_tray(app, label, app_icon_image(), show_main_window);
}

void on_exit(platform::App& app) {
  // Take the backend child out of its slot and terminate it.
  backend::stop_backend(app.state());
}

}  // namespace ruvo::core
