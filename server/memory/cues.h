#pragma once
// Deterministic memory: phrases in the user's own message that ask to be remembered
// ("recuerda que …", "no olvides que …", "remember that …") or give their name ("me llamo …",
// "my name is …") become memory items, with or without a model. Only the user's message is
// ever read here: answers, fragments and files are not.
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::memory {

/// The memory items the message asks for, in order, each once (ignoring case), each at most
/// 1,000 characters. Empty when the message holds no cue.
std::vector<std::string> cues_in_message(std::string_view user_message);

}  // namespace ruvo::server::memory
