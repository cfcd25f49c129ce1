#pragma once
// Runs ruvo-extract on one uploaded file: the parsers live in that child, never in the
// server. The child gets the file on stdin, an empty environment and default signal
// handling; it is killed when it runs too long or writes too much, and always reaped.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "extract/failure.h"
#include "extract/sections.h"

namespace ruvo::server::knowledge {

/// The language of a sentence meant for the user.
enum class Language { spanish, english };

struct ExtractRunnerOptions {
  std::filesystem::path program;             // the ruvo-extract executable
  std::chrono::milliseconds timeout{60000};  // wall time before the child is killed
  size_t max_output = 26u << 20;             // 25 MB of text plus the section headers
  unsigned max_running = 2;                  // children at once; more callers wait
};

struct Extraction {
  extract::Failure failure = extract::Failure::none;
  std::vector<extract::Section> sections;  // set when failure is none
};

class ExtractRunner {
 public:
  explicit ExtractRunner(ExtractRunnerOptions options);

  /// Extracts the text of `data`; `name` is the uploaded file name (only its extension is
  /// used by the child). Waits for a free slot first. Never throws.
  Extraction run(std::string_view name, std::string_view data);

 private:
  Extraction run_child(std::string_view name, std::string_view data);
  ExtractRunnerOptions m_options;
  std::mutex m_mu;
  std::condition_variable m_cv;
  unsigned m_running = 0;
};

/// ruvo-extract beside the running executable.
std::filesystem::path default_extract_program();

/// One sentence for the user about a failure, in their language.
std::string failure_sentence(extract::Failure failure, Language language);

/// The HTTP status that answers a failure (413 for sizes, 415 for kinds, 422 for contents,
/// 503 when the reader could not run).
int failure_status(extract::Failure failure);

}  // namespace ruvo::server::knowledge
