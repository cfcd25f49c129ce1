// The app scheme serves the front-end compiled into this program (the asset catalogue).

#include "assets/app_protocol.hpp"
#include "page_wiring.hpp"
#include "platform/web.hpp"

namespace ruvo::core {

platform::Result<void> register_app_scheme(platform::App& app, const Config& /*config*/) {
  return app.register_uri_scheme(std::string(platform::k_app_scheme),
                                 assets::app_protocol_handler());
}

}  // namespace ruvo::core
