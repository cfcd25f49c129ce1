#pragma once
// Large replies sent as they are. httplib compresses text and JSON bodies at Brotli's highest
// quality on every request when the client accepts it: seconds for a few megabytes, for
// nothing on loopback. A sized content provider is never compressed.
#include <httplib.h>

#include <string>

namespace ruvo::server::http {

void send_uncompressed(httplib::Response& res, std::string body, const std::string& type,
                       int status = 200);

}  // namespace ruvo::server::http
