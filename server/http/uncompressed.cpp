/*
 * Hands a finished body to httplib as a sized content provider, which httplib never compresses.
 */
#include "http/uncompressed.h"

#include <algorithm>
#include <memory>

namespace ruvo::server::http {

void send_uncompressed(httplib::Response& res, std::string body, const std::string& type,
                       int status) {
  // Shared ownership keeps the body alive as long as the provider lambda is held.
  auto data = std::make_shared<const std::string>(std::move(body));
  res.status = status;
  res.set_content_provider(
      data->size(), type, [data](size_t offset, size_t length, httplib::DataSink& sink) {
        // An offset past the end writes nothing.
        if (offset < data->size()) {
          sink.write(data->data() + offset, std::min(length, data->size() - offset));
        }
        return true;
      });
}

}  // namespace ruvo::server::http
