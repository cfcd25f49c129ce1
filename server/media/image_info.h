#pragma once
// What a picture is, read from its first bytes: the type and the pixel size, without decoding
// it. Used for attached images (data URLs) and for what an image service sends back.
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::server::media {

struct ImageInfo {
  std::string mime;  // "image/png", "image/jpeg", "image/gif", "image/webp" or "image/bmp"
  int width = 0;
  int height = 0;
};

/// The type and size from the header; nothing when the bytes are none of the known types or
/// the header is cut short.
std::optional<ImageInfo> sniff_image(std::string_view bytes);

/// What the offline model can honestly say about an attached picture: its type and size,
/// and that it cannot see what the picture shows.
std::string offline_image_answer(const ImageInfo& info);

struct DataUrl {
  std::string mime;   // as declared, lower case
  std::string bytes;  // decoded
};

/// A "data:image/…;base64,…" URL decoded; nothing for anything else (other media types, no
/// base64 marker, malformed base64).
std::optional<DataUrl> decode_image_data_url(std::string_view url);

}  // namespace ruvo::server::media
