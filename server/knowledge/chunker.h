#pragma once
// Cuts extracted text into fragments for retrieval: about `target` characters each, never
// more than `max`, consecutive ones sharing about `overlap` characters so that a sentence cut
// at one edge is whole in one of them. Cuts fall at paragraph ends, else sentence ends, else
// line ends, else between words, and never inside a UTF-8 sequence. Sizes count characters
// (code points), not bytes.
#include <string>
#include <string_view>
#include <vector>

#include "extract/sections.h"

namespace ruvo::server::knowledge {

struct ChunkOptions {
  size_t target = 1000;
  size_t max = 1500;
  size_t overlap = 150;
  size_t min = 500;  // a cut is looked for between min and max
};

/// One fragment and the label of the section (page, sheet) it came from.
struct Chunk {
  std::string label;
  std::string text;
  bool operator==(const Chunk&) const = default;
};

/// The fragments of one text, in order, trimmed, none empty.
std::vector<std::string> chunk_text(std::string_view text, const ChunkOptions& options = {});

/// The fragments of every section, each labelled with its section's label.
std::vector<Chunk> chunk_sections(const std::vector<extract::Section>& sections,
                                  const ChunkOptions& options = {});

/// Characters (code points) in a UTF-8 text.
size_t count_chars(std::string_view text);

}  // namespace ruvo::server::knowledge
