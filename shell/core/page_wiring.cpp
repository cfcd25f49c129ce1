// The page bridge's hook into the web content: its message handler and injected scripts go
// here (App::add_message_handler, App::add_user_script). Runs before the first page loads.

#include "page_wiring.hpp"

namespace ruvo::core {

platform::Result<void> install_page_wiring(platform::App& app, const Config& config) {
  (void)app;
  (void)config;
  return {};
}

}  // namespace ruvo::core
