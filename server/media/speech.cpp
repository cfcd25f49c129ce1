/*
 * Wraps espeak-ng as a child process. speech_voices asks the program for its voice list and keeps
 * each line's language column. choose_voice matches an Accept-Language header against that list.
 * speak pipes text to the program, then checks and repairs the WAV it prints. Every run goes
 * through run_child with the configured program and timeout.
 */
#include "media/speech.h"

#include <algorithm>
#include <sstream>

#include "media/child.h"

namespace ruvo::server::media {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

std::vector<std::string> speech_voices(const SpeechOptions& options) {
  auto listed = run_child({options.program, "--voices"}, {}, options.timeout);
  std::vector<std::string> voices;
  if (!listed || listed.value().exit_code != 0) {
    return voices;
  }
  std::istringstream lines(listed.value().out);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    std::string priority;
    std::string language;
    // Lines whose first two columns cannot be read are skipped, and only the second column, the
    // language, is kept.
    if (cols >> priority >> language) {
      voices.push_back(lower(language));
    }
  }
  return voices;
}

std::string choose_voice(std::string_view accept_language, const std::vector<std::string>& voices) {
  struct Choice {
    std::string tag;
    double q;
    size_t order;
  };
  std::vector<Choice> wanted;
  std::string_view rest = accept_language;
  size_t order = 0;
  // Splits the header on commas. A header with no comma is a single part, and empty parts give
  // empty tags that are dropped below.
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto semi = part.find(';');
    std::string tag = lower(trim(part.substr(0, semi)));
    double q = 1;
    if (semi != std::string_view::npos) {
      std::string params = trim(part.substr(semi + 1));
      // Only a q parameter changes the weight; any other parameter leaves q at 1. A value that
      // stod cannot read becomes 0, which drops the entry.
      if (params.rfind("q=", 0) == 0) {
        try {
          q = std::stod(params.substr(2));
        } catch (...) {
          q = 0;
        }
      }
    }
    // The wildcard and entries weighted zero or below are not wanted; order records the writing
    // order.
    if (!tag.empty() && tag != "*" && q > 0) {
      wanted.push_back({tag, q, order++});
    }
  }
  // The sort is stable, so equal weights keep their writing order. "it;q=0.9, de;q=0.95" puts de
  // first, while in "en-US,en;q=0.9" en-us stays first.
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const Choice& a, const Choice& b) { return a.q > b.q; });
  auto has = [&](const std::string& v) {
    return std::find(voices.begin(), voices.end(), v) != voices.end();
  };
  // For each wanted tag, in order: the exact voice, else the primary subtag as a voice, else the
  // first listed voice that shares the primary subtag. With fr-ca wanted and voices es and fr-fr,
  // the third step picks fr-fr.
  for (const auto& w : wanted) {
    if (has(w.tag)) {
      return w.tag;
    }
    std::string primary = w.tag.substr(0, w.tag.find('-'));
    if (has(primary)) {
      return primary;
    }
    for (const auto& v : voices) {
      if (v.rfind(primary + "-", 0) == 0) {
        return v;
      }
    }
  }
  return "es";
}

namespace {
void put_le32(std::string& bytes, size_t at, size_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}
}  // namespace

// Writing to a pipe, espeak-ng cannot go back to fill in the lengths and leaves 0x7fffffff-ish
// placeholders; players that trust them report a wrong duration, so the real ones go in.
void fix_wav_sizes(std::string& wav) {
  // Files under 12 bytes, files too large for a 32-bit length, and files not starting with RIFF
  // are left unchanged.
  if (wav.size() < 12 || wav.size() > 0xFFFFFFFFu || wav.compare(0, 4, "RIFF") != 0) {
    return;
  }
  // The RIFF length counts everything after its own 8-byte header.
  put_le32(wav, 4, wav.size() - 8);
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    if (wav.compare(at, 4, "data") == 0) {
      // The data chunk is taken to run to the end of the bytes. For a 44-byte header with data at
      // 36, its length becomes the size minus 44.
      put_le32(wav, at + 4, wav.size() - (at + 8));
      return;
    }
    size_t len = 0;
    for (int i = 3; i >= 0; --i) {
      len = (len << 8) | static_cast<unsigned char>(wav[at + 4 + i]);
    }
    // Chunk lengths are little-endian, and odd-length chunks carry a pad byte, so the next header
    // starts at an even offset. Without a data chunk, only the RIFF length changes.
    at += 8 + len + (len & 1);
  }
}

Result<std::string> speak(std::string_view text, const std::string& voice,
                          const SpeechOptions& options) {
  // The voice is a separate argument and the text goes to stdin, so nothing in the text can become
  // an option.
  auto ran = run_child({options.program, "--stdout", "--stdin", "-b", "1", "-v", voice}, text,
                       options.timeout);
  if (!ran) {
    return Error{"No se pudo generar el audio: " + ran.error()};
  }
  std::string wav = std::move(ran.value().out);
  // A nonzero exit counts as failure. So does output shorter than a 44-byte header or not marked
  // RIFF and WAVE.
  if (ran.value().exit_code != 0 || wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 ||
      wav.compare(8, 4, "WAVE") != 0) {
    return Error{"No se pudo generar el audio."};
  }
  fix_wav_sizes(wav);
  return wav;
}

}  // namespace ruvo::server::media
