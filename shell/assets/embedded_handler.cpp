/*
 * Returns a scheme handler that answers each request from the embedded catalogue, captured once
 * when built.
 */
#include "assets/app_protocol.hpp"

namespace ruvo::assets {

platform::SchemeHandler app_protocol_handler() {
  return [catalogue = embedded_catalogue()](const platform::SchemeRequest& request) {
    return handle_app_request(catalogue, request, platform::k_app_origin);
  };
}

}  // namespace ruvo::assets
