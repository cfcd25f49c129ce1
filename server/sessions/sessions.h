#pragma once
// Conversations: sessions and their messages, streamed answers (/stream, /edit, /regenerate),
// compaction, rating, full-text search, the public share page, the data export and the
// import of ChatGPT and Claude exports.
#include "core/family.h"

namespace ruvo::server::sessions {

Family family();

}  // namespace ruvo::server::sessions
