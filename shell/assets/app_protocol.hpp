#pragma once
// The app protocol: answers the web view's requests on the `app` scheme from the catalogue.

#include <string_view>

#include "assets/catalogue.hpp"
#include "platform/web.hpp"

namespace ruvo::assets {

/// The form in which app-scheme requests reach the handler; what follows it is the path.
inline constexpr std::string_view k_internal_origin = "app://localhost";

/// Answers one request: 200 with the file and its media type, or 500 text/plain with the
/// error text. Every answer carries Access-Control-Allow-Origin: `app_origin`. The method is
/// not looked at, and query and fragment are ignored.
platform::SchemeResponse handle_app_request(Catalogue catalogue,
                                            const platform::SchemeRequest& request,
                                            std::string_view app_origin);

/// The handler to register on the `app` scheme: the embedded catalogue under the
/// platform's app origin.
platform::SchemeHandler app_protocol_handler();

}  // namespace ruvo::assets
