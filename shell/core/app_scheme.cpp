// The app scheme. Until the asset catalogue is compiled in, it serves one small page so that
// the window has content of its own origin.

#include "page_wiring.hpp"
#include "platform/web.hpp"

namespace ruvo::core {

platform::Result<void> register_app_scheme(platform::App& app, const Config& config) {
  const std::string title = config.product_name;
  return app.register_uri_scheme(
      std::string(platform::k_app_scheme),
      [title](const platform::SchemeRequest& request) -> platform::SchemeResponse {
        const std::string root = std::string(platform::k_app_origin) + "/";
        if (request.uri != root && request.uri != root + "index.html") {
          return {404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not Found"};
        }
        return {200,
                {{"Content-Type", "text/html; charset=utf-8"}},
                "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + title +
                    "</title></head><body><div id=\"root\">" + title + "</div></body></html>"};
      });
}

}  // namespace ruvo::core
