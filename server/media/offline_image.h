#pragma once
// The picture ruvo draws itself when no image service is configured: colours and shapes
// follow from the prompt, so the same prompt always gives the same picture, and the picture
// says plainly that it is a stand-in.
#include <string>
#include <string_view>

#include "core/result.h"

namespace ruvo::server::media {

/// The caption every offline picture carries.
inline constexpr const char* k_offline_caption = "ruvo sin conexión · imagen de demostración";
/// Side of the square picture, in pixels.
inline constexpr int k_offline_size = 640;

/// A PNG of the prompt.
Result<std::string> offline_png(std::string_view prompt);

}  // namespace ruvo::server::media
