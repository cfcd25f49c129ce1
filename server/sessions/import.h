#pragma once
// Readers for the conversation exports of ChatGPT and Claude (their conversations.json).
// Pure functions: the route stores what they return, all or nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ruvo::server::sessions {

struct ImportedMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::int64_t created_at = 0;  // seconds since the epoch, 0 when unknown
};

struct ImportedChat {
  std::string title;
  std::int64_t created_at = 0;
  std::vector<ImportedMessage> messages;
};

/// Reads a whole export file. Fails with a sentence for anything that is not one of the two
/// formats (including a truncated file), so a bad file imports nothing.
Result<std::vector<ImportedChat>> parse_chat_export(std::string_view file);

}  // namespace ruvo::server::sessions
