#pragma once
// Spoken answers through espeak-ng: the text goes to the program's stdin (never its
// arguments), a WAV file comes back on its stdout.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ruvo::server::media {

struct SpeechOptions {
  std::string program = "espeak-ng";
  std::chrono::milliseconds timeout{30000};
};

/// The language codes of the installed voices ("es", "en-us", ...), lower case; empty when
/// the program is missing.
std::vector<std::string> speech_voices(const SpeechOptions& options = {});

/// The voice for an Accept-Language value: the most preferred language that a voice has
/// (exactly, else by its primary subtag), else Spanish.
std::string choose_voice(std::string_view accept_language, const std::vector<std::string>& voices);

/// Sets the RIFF and data chunk lengths of a WAV file to what the bytes hold.
void fix_wav_sizes(std::string& wav);
/// WAV bytes of `text` read by `voice`, with their real lengths.
Result<std::string> speak(std::string_view text, const std::string& voice,
                          const SpeechOptions& options = {});

}  // namespace ruvo::server::media
