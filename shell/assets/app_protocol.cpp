#include "assets/app_protocol.hpp"

#include <exception>
#include <string>
#include <utility>

#include "assets/asset_lookup.hpp"

namespace ruvo::assets {

platform::SchemeResponse handle_app_request(Catalogue catalogue,
                                            const platform::SchemeRequest& request,
                                            std::string_view app_origin) {
  std::string_view uri = request.uri;
  uri = uri.substr(0, uri.find_first_of("?#"));
  // Anything not addressed to the internal origin gets the empty path, i.e. the entry page.
  std::string_view path;
  if (uri.starts_with(k_internal_origin)) {
    path = uri.substr(k_internal_origin.size());
  }

  platform::SchemeResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(app_origin));
  std::string error;
  try {
    auto found = lookup_asset(catalogue, path);
    if (found) {
      response.status = 200;
      response.headers.emplace_back("Content-Type", std::move(found->media_type));
      if (found->content_security_policy) {
        response.headers.emplace_back("Content-Security-Policy",
                                      std::move(*found->content_security_policy));
      }
      response.body = std::move(found->bytes);
      return response;
    }
    error = found.error();
  } catch (const std::exception& e) {
    // Running out of memory for a large file must not unwind into the web view's callback.
    error = e.what();
  }
  response.status = 500;
  response.headers.resize(1);
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = std::move(error);
  return response;
}

}  // namespace ruvo::assets
