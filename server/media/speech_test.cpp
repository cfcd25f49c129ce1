/*
 * Tests the espeak-ng wrapper in four ways. It checks voice choice from Accept-Language against a
 * fixed voice list, and makes one real run that needs espeak-ng installed. Small shell scripts,
 * run in place of the program, show its arguments, its stdin, slow runs and failures. Scratch
 * gives each test its own temporary directory, removed at the end, where these scripts are
 * written.
 */
#include "media/speech.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ruvo::server::media {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path;
  Scratch() {
    // mkdtemp replaces the X's in place; if it fails, path stays empty.
    std::string t = (fs::temp_directory_path() / "ruvo-speech-XXXXXX").string();
    if (mkdtemp(t.data())) {
      path = t;
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string script(const std::string& name, const std::string& body) const {
    auto p = path / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    // The script is made executable so it can be started directly through its shebang line.
    chmod(p.c_str(), 0755);
    return p.string();
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(Speech, VoiceFollowsAcceptLanguage) {
  const std::vector<std::string> voices = {"de",     "en-gb", "en-us", "es",
                                           "es-419", "fr-fr", "pt-br"};
  // "es-MX" has no exact voice, but its primary subtag es is one. "*" and an empty header want
  // nothing, so the fallback es is returned.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US,en;q=0.9", "en-us"},
      {"fr-CA,fr;q=0.8", "fr-fr"},  // no Canadian voice: another French one
      {"pt", "pt-br"},
      {"it;q=0.9, de;q=0.95", "de"},  // preference order, not writing order
      {"ja, en-GB;q=0", "es"},        // q=0 means "not this one"
      {"", "es"},
      {"*", "es"},
      {"es-MX", "es"},
  };
  for (const auto& [header, want] : cases) {
    EXPECT_EQ(choose_voice(header, voices), want) << header;
  }
}

TEST(Speech, EspeakReadsTextIntoAWaveWithSound) {
  auto voices = speech_voices();
  // Needs espeak-ng under its default name with at least one voice installed.
  ASSERT_FALSE(voices.empty());
  EXPECT_EQ(choose_voice("es-ES,es;q=0.9", voices), "es");
  auto wav = speak("Hola, esto es una prueba de voz.", "es");
  ASSERT_TRUE(wav) << wav.error();
  const std::string& w = wav.value();
  ASSERT_GT(w.size(), 1000u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 4), "WAVE");
  auto data = w.find("data");
  ASSERT_NE(data, std::string::npos);
  bool sound = false;
  // Looks for any nonzero 16-bit sample after the data header, so a silent file fails.
  for (size_t i = data + 8; i + 1 < w.size() && !sound; i += 2) {
    sound = w[i] != 0 || w[i + 1] != 0;
  }
  EXPECT_TRUE(sound);
  // The lengths are the real ones, not the placeholders a pipe leaves.
  auto le32 = [&w](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(w[at])) |
           static_cast<size_t>(static_cast<unsigned char>(w[at + 1])) << 8 |
           static_cast<size_t>(static_cast<unsigned char>(w[at + 2])) << 16 |
           static_cast<size_t>(static_cast<unsigned char>(w[at + 3])) << 24;
  };
  // Reads both lengths back as little-endian words and compares them with the real file size.
  EXPECT_EQ(le32(4), w.size() - 8);
  EXPECT_EQ(le32(data + 4), w.size() - data - 8);
}

TEST(Speech, TextTravelsOnStdinNeverInArguments) {
  Scratch dir;
  SpeechOptions options;
  // The script writes each argument on its own line and copies stdin to a file. It then prints a
  // short RIFF/WAVE header with an empty data chunk, so speak accepts the run.
  options.program = dir.script(
      "fake-espeak", "printf '%s\\n' \"$@\" > " + (dir.path / "args").string() + "\ncat > " +
                         (dir.path / "stdin").string() +
                         "\nprintf 'RIFF\\044\\0\\0\\0WAVEfmt \\020\\0\\0\\0"
                         "\\001\\0\\001\\0\\100\\037\\0\\0\\200\\076\\0\\0\\002\\0\\020\\0"
                         "data\\0\\0\\0\\0'\n");
  // Shell substitution, quotes, an option-like string and a newline must all arrive byte for byte
  // on stdin, and none of them may run.
  std::string text = "$(touch pwned); `id` \"hola\" -v xx\nsegunda línea";
  auto wav = speak(text, "es", options);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(dir.read("stdin"), text);
  // The argument list must be exactly the fixed options followed by the voice.
  EXPECT_EQ(dir.read("args"), "--stdout\n--stdin\n-b\n1\n-v\nes\n");
  EXPECT_FALSE(fs::exists(dir.path / "pwned"));
}

TEST(Speech, SlowOrFailingProgramsGiveErrors) {
  Scratch dir;
  SpeechOptions slow;
  // exec makes sleep the child process itself, so the timeout falls on it directly.
  slow.program = dir.script("slow", "exec sleep 30\n");
  slow.timeout = std::chrono::milliseconds(200);
  auto timed_out = speak("hola", "es", slow);
  ASSERT_FALSE(timed_out);
  // speak passes on the run error text after its own prefix, and the timeout wording must be in
  // it.
  EXPECT_NE(timed_out.error().find("tardó demasiado"), std::string::npos) << timed_out.error();

  SpeechOptions failing;
  failing.program = dir.script("failing", "echo nada; exit 3\n");
  // A nonzero exit fails even though the script printed something.
  EXPECT_FALSE(speak("hola", "es", failing));

  SpeechOptions missing;
  missing.program = (dir.path / "no-such-program").string();
  // A program that cannot be started fails speak and leaves the voice list empty.
  EXPECT_FALSE(speak("hola", "es", missing));
  EXPECT_TRUE(speech_voices(missing).empty());
}

}  // namespace
}  // namespace ruvo::server::media
