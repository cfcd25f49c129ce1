#pragma once
// What compaction folds older messages into.
#include <string>
#include <vector>

#include "core/services.h"
#include "sessions/chat_store.h"

namespace ruvo::server::sessions {

/// `previous` summary followed by the gist of `messages`: written by the default model when
/// it is a real one, else (the offline model cannot summarise) the opening of each message.
std::string summarise(Services& s, const std::string& previous,
                      const std::vector<MessageRow>& messages);

/// The fallback on its own: one line per message, its first 160 bytes.
std::string extractive_summary(const std::string& previous,
                               const std::vector<MessageRow>& messages);

}  // namespace ruvo::server::sessions
