/*
 * Builds the notification-area icon and turns what happens on it into application actions.
 * create_tray assembles the options from the tooltip, the menu and the image, plus two callbacks
 * that map a menu id or an icon event to a TrayAction and pass it to run_tray_action. On success
 * the tray goes into the app's state store inside TrayHolder, which is what tray_reachable later
 * looks up. The tooltip, menu and mapping helpers take no App, so they work without a display.
 */
#include "desktop/tray.hpp"

#include "platform/std_streams.hpp"

namespace ruvo::desktop {

namespace {

// Keeps the icon alive for the life of the application.
struct TrayHolder {
  // Stays empty only if nothing was stored; tray_reachable treats a null pointer like a missing
  // holder.
  std::shared_ptr<platform::Tray> tray;
};

}  // namespace

bool tray_reachable(platform::App& app) {
  // The holder exists only after a successful create_tray, so before that or after a failure this
  // is null.
  auto* holder = app.state().try_get<TrayHolder>();
  return holder != nullptr && holder->tray && holder->tray->host() != platform::TrayHost::Unseen;
}

namespace {

}  // namespace

std::string tray_tooltip(const std::optional<std::string>& hotkey_label) {
  // Only a missing label gives the bare name; a present but empty label still gets the separator.
  if (!hotkey_label) {
    return "ruvo";
  }
  return "ruvo \xE2\x80\x94 " + *hotkey_label;
}

std::vector<platform::TrayMenuEntry> tray_menu() {
  return {{"abrir", "Abrir ruvo"}, {"salir", "Salir"}};
}

// The ids must match those tray_menu returns; an unknown id maps to None and run_tray_action then
// does nothing.
TrayAction tray_menu_action(std::string_view id) {
  if (id == "abrir") {
    return TrayAction::ShowMainWindow;
  }
  if (id == "salir") {
    return TrayAction::Quit;
  }
  return TrayAction::None;
}

TrayAction tray_icon_action(const platform::TrayIconEvent& event) {
  // The button state is not checked, so both the down and the up of one left click map to
  // ShowMainWindow; double clicks, other buttons and Enter, Move or Leave give None.
  if (event.kind == platform::TrayIconEvent::Kind::Click &&
      event.button == platform::MouseButton::Left) {
    return TrayAction::ShowMainWindow;
  }
  return TrayAction::None;
}

void run_tray_action(platform::App& app, TrayAction action,
                     const std::function<void(platform::App&)>& show_main_window) {
  switch (action) {
    case TrayAction::ShowMainWindow:
      show_main_window(app);
      break;
    case TrayAction::Quit:
      // request_exit fails when no loop runs; exit_now then ends the process without an Exit
      // event.
      if (!app.request_exit(0).ok()) {
        app.exit_now(0);
      }
      break;
    case TrayAction::None:
      break;
  }
}

platform::Result<void> create_tray(platform::App& app,
                                   const std::optional<std::string>& hotkey_label,
                                   std::string icon_image,
                                   std::function<void(platform::App&)> show_main_window) {
  platform::TrayOptions options;
  options.id = std::string(k_tray_id);
  options.tooltip = tray_tooltip(hotkey_label);
  options.menu = tray_menu();
  options.menu_on_left_click = false;
  options.icon_image = std::move(icon_image);
  // app is captured by reference and must outlive the tray; show_main_window is copied into each
  // callback because the parameter ends with this call.
  options.on_menu = [&app, show_main_window](const std::string& id) {
    run_tray_action(app, tray_menu_action(id), show_main_window);
  };
  options.on_icon = [&app, show_main_window](const platform::TrayIconEvent& event) {
    run_tray_action(app, tray_icon_action(event), show_main_window);
  };
  platform::Result<std::unique_ptr<platform::Tray>> tray = platform::Tray::create(std::move(options));
  if (!tray.ok()) {
    // Nothing is stored on failure, so tray_reachable keeps returning false.
    return platform::fail(tray.error());
  }
  auto held = std::shared_ptr<platform::Tray>(std::move(tray).value());
  // An unseen icon is not an error: the tray is still kept and only the warning line is written.
  if (held->host() == platform::TrayHost::Unseen) {
    platform::write_line(platform::StdStream::Err, std::string(k_no_tray_line));
  }
  app.state().manage(TrayHolder{std::move(held)});
  return platform::success();
}

}  // namespace ruvo::desktop
