// The page bridge's hook into the web content: its message handler and injected scripts go
// here (App::add_message_handler, App::add_user_script). Runs before the first page loads.

#include "page_wiring.hpp"

#include "install.hpp"
#include "updater/updater_commands.hpp"

namespace ruvo::core {

platform::Result<void> install_page_wiring(
    platform::App& app, const Config& config,
    const std::function<void(updater::Settings&)>& adjust_updater) {
  bridge::InstallSettings settings;
  settings.app = {config.product_name, config.version, config.identifier, {}};
  settings.window_labels = {k_main_window_label};
  auto router = bridge::install(app, std::move(settings));
  if (!router) {
    return platform::fail(router.error());
  }
  // Services that live outside the bridge bind their page commands here, one line each.
  updater::bind_commands(**router, updater::make_shell_updater(app, config.updater.endpoints,
                                                              config.updater.pubkey,
                                                              config.version, config.product_name,
                                                              adjust_updater));
  return {};
}

}  // namespace ruvo::core
