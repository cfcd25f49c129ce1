#pragma once
// Any OpenAI-compatible image service: POST {url}/images/generations asking for base64 data.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ruvo::server::media {

struct ImagesService {
  std::string url;    // such as "https://api.example/v1"
  std::string key;    // sent as a bearer token when set; never logged or put in errors
  std::string model;  // sent when set
  std::chrono::seconds timeout{120};
};

struct GeneratedImage {
  std::string bytes;
  std::string mime;  // sniffed from the bytes, not taken from the service
};

/// One picture for `prompt`. Errors are Spanish sentences meant for the user.
Result<GeneratedImage> generate_image(const ImagesService& service, std::string_view prompt);

}  // namespace ruvo::server::media
