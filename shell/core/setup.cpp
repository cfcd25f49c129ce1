#include "setup.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "assets/asset_lookup.hpp"
#include "backend/launcher.hpp"
#include "desktop/app_icons.hpp"
#include "desktop/hotkey.hpp"
#include "desktop/tray.hpp"
#include "main_window.hpp"
#include "platform/dispatcher.hpp"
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

// Runs `work` once, on the main thread, after the main window's first page load ends or
// after k_first_load_limit, whichever comes first: a page that hangs must not keep the tray
// (the way to quit) away.
constexpr auto k_first_load_limit = std::chrono::seconds(3);

// The desktop claim while it waits for the first page; `claim_desktop_now` can run it early.
struct PendingDesktopClaim {
  std::shared_ptr<std::function<void()>> work;
};

void after_first_load(platform::App& app, std::function<void()> work) {
  auto pending = std::make_shared<std::function<void()>>(std::move(work));
  auto run_once = [pending] {
    if (*pending) {
      auto work = std::move(*pending);
      *pending = nullptr;
      work();
    }
  };
  app.state().manage(PendingDesktopClaim{pending});
  app.add_window_listener([run_once](platform::Window& window, platform::WindowEvent& event) {
    if (event.kind() == platform::WindowEventKind::PageLoaded &&
        window.label() == k_main_window_label) {
      run_once();
    }
  });
  std::thread([run_once] {
    std::this_thread::sleep_for(k_first_load_limit);
    platform::post_to_main(run_once);
  }).detach();
}

platform::Result<void> claim_desktop(platform::App& app) {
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

}  // namespace

platform::Result<void> run_setup(platform::App& app, const Config& config,
                                 std::function<void(const std::string&)> on_failure) {
  (void)config;

  // Step 1: local backend launch. Clear stale backend processes, start the backend beside
  // the executable and relay its output. Never fails the step: report on stderr, go on. The
  // process itself was usually started before the toolkit (see run_shell).
  auto* started = app.state().try_get<backend::PendingBackend>();
  backend::launch_backend(app.state(), started != nullptr ? std::move(*started)
                                                          : backend::begin_launch());

  // Steps 2 and 3 once the first page is on screen.
  after_first_load(app, [&app, on_failure = std::move(on_failure)] {
    if (auto result = claim_desktop(app); !result && on_failure) {
      on_failure(result.error());
    }
  });
  return {};
}

void claim_desktop_now(platform::App& app) {
  auto* pending = app.state().try_get<PendingDesktopClaim>();
  if (pending != nullptr && pending->work && *pending->work) {
    auto work = std::move(*pending->work);
    *pending->work = nullptr;
    work();
  }
}

void on_exit(platform::App& app) {
  // Take the backend child out of its slot and terminate it.
  backend::stop_backend(app.state());
}

}  // namespace ruvo::core
