#pragma once
// Text out of an uploaded document: PDF by page, DOCX, XLSX by sheet, and plain text kinds.
// Runs inside ruvo-extract only (never in the server), on bytes already in memory; nothing is
// written anywhere.
#include <cstddef>
#include <string_view>
#include <vector>

#include "extract/failure.h"
#include "extract/sections.h"

namespace ruvo::server::extract {

/// Size caps. Tests lower them; the program uses the defaults.
struct Limits {
  size_t max_input = 25u << 20;      // bytes of the uploaded file
  size_t max_text = 25u << 20;       // bytes of extracted text
  size_t max_entries = 10000;        // ZIP entries
  size_t max_part = 100u << 20;      // inflated bytes of one ZIP part
  size_t max_inflated = 200u << 20;  // inflated bytes of all parts read
};

struct Extracted {
  Failure failure = Failure::none;
  std::vector<Section> sections;  // only sections with text, in document order
};

/// Reads `data` as the kind its content shows, which must agree with the extension of
/// `name` (.pdf, .docx, .xlsx, .txt, .md, .csv, .json, .log).
Extracted extract(std::string_view name, std::string_view data, const Limits& limits = {});

// The kinds, for the dispatcher and for tests of one reader.
Extracted extract_pdf(std::string_view data, const Limits& limits);
Extracted extract_office(std::string_view data, std::string_view extension, const Limits& limits);
Extracted extract_text(std::string_view data, const Limits& limits);

/// True when the text holds at least one letter or digit (ASCII or any non-ASCII character).
bool has_readable_text(std::string_view text);

}  // namespace ruvo::server::extract
