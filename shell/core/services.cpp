// The services of the shell host, in the order they are registered and initialised. Each
// module fills in its own service's init; a service without work yet initialises to success.

#include "services.hpp"

#include "main_window.hpp"
#include "platform/global_hotkey.hpp"
#include "updater/updater.hpp"

namespace ruvo::core {

void register_services(AppBuilder& builder) {
  // 1. Single instance: a second start brings the main window forward; its arguments and
  //    working directory are ignored.
  builder.add_single_instance(
      [](platform::App& app, const platform::Handover&) { show_main_window(app); });

  // 2. Child processes (runs the local backend; the page's shell commands).
  builder.add_service({"shell", [](platform::App&, const Config&) -> platform::Result<void> {
                         return {};
                       }});

  // 3. Self-update; endpoint and public key come from config.updater. A non-https endpoint
  //    stops the start.
  builder.add_service(
      {"updater", [](platform::App&, const Config& config) -> platform::Result<void> {
         updater::Settings settings;
         settings.endpoints = config.updater.endpoints;
         return updater::validate_settings(settings);
       }});

  // 4. Native dialogs.
  builder.add_service({"dialog", [](platform::App&, const Config&) -> platform::Result<void> {
                         return {};
                       }});

  // 5. Global hotkey: created with no hotkeys; the setup step claims one.
  builder.add_service(
      {"global-shortcut", [](platform::App& app, const Config&) -> platform::Result<void> {
         app.state().manage(std::make_unique<platform::GlobalHotkeys>());
         return {};
       }});
}

}  // namespace ruvo::core
