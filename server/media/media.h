#pragma once
// Media answers: POST /red/media makes a picture, speech, or a description of an attached
// picture; POST /sessions/{id}/media records such an answer in a conversation (the bytes stay
// in the browser that made them).
#include <string>
#include <string_view>

#include "core/family.h"

namespace ruvo::server::media {

Family family();

/// The sentence stored in place of a media answer: its kind and type, and that the file lives
/// only in the browser that made it.
std::string stored_media_sentence(std::string_view tipo, std::string_view mime);

}  // namespace ruvo::server::media
