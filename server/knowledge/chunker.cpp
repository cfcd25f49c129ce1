#include "knowledge/chunker.h"

#include <array>
#include <cstdlib>

namespace ruvo::server::knowledge {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Kinds of cut, best first.
enum Kind { paragraph, sentence, line, word, kinds };

struct Candidate {
  size_t byte = 0;
  size_t chars = 0;
  bool set = false;
};

}  // namespace

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    n += continuation(c) ? 0 : 1;
  }
  return n;
}

std::vector<std::string> chunk_text(std::string_view text, const ChunkOptions& o) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size() && space(text[pos])) {
    ++pos;
  }
  while (pos < text.size()) {
    // One pass over at most `max` characters: the closest cut to the target of each kind.
    std::array<Candidate, kinds> best;
    size_t chars = 0;
    size_t i = pos;
    size_t target_byte = 0;
    while (i < text.size()) {
      if (!continuation(text[i])) {
        if (chars == o.max) {
          break;
        }
        if (chars == o.target) {
          target_byte = i;
        }
        ++chars;
      }
      char c = text[i];
      ++i;
      if (chars < o.min || !space(c)) {
        continue;
      }
      // `i` is just past a blank: a cut here keeps the blank in the earlier fragment.
      char prev = i >= 2 ? text[i - 2] : '\0';
      Kind kind = word;
      if (c == '\n' && prev == '\n') {
        kind = paragraph;
      } else if (prev == '.' || prev == '!' || prev == '?' || prev == ':' || prev == ';' ||
                 (i >= 4 && text.substr(i - 4, 3) == "\u2026")) {
        kind = sentence;
      } else if (c == '\n') {
        kind = line;
      }
      Candidate& b = best[kind];
      auto distance = [&](size_t n) { return n > o.target ? n - o.target : o.target - n; };
      if (!b.set || distance(chars) <= distance(b.chars)) {
        b = {i, chars, true};
      }
    }
    size_t cut = text.size();
    if (i < text.size()) {
      cut = target_byte != 0 ? target_byte : i;  // no blank at all: a hard cut
      for (const Candidate& b : best) {
        if (b.set) {
          cut = b.byte;
          break;
        }
      }
    }
    std::string_view piece = trim(text.substr(pos, cut - pos));
    if (!piece.empty()) {
      out.emplace_back(piece);
    }
    if (cut >= text.size()) {
      break;
    }
    // Step back `overlap` characters, then forward to the start of a word when one begins
    // inside the overlap, so the next fragment does not open mid-word.
    size_t next = cut;
    for (size_t k = 0; k < o.overlap && next > pos; ++k) {
      do {
        --next;
      } while (next > pos && continuation(text[next]));
    }
    size_t word_start = next;
    while (word_start > pos && next - word_start < 40 && !space(text[word_start - 1])) {
      --word_start;
    }
    if (word_start > pos && space(text[word_start - 1])) {
      next = word_start;
    } else {
      for (size_t j = next; j < cut; ++j) {
        if (space(text[j])) {
          next = j + 1;
          break;
        }
      }
    }
    while (next < text.size() && space(text[next])) {
      ++next;
    }
    pos = next > pos ? next : cut;
  }
  return out;
}

std::vector<Chunk> chunk_sections(const std::vector<extract::Section>& sections,
                                  const ChunkOptions& options) {
  std::vector<Chunk> out;
  for (const auto& s : sections) {
    for (auto& text : chunk_text(s.text, options)) {
      out.push_back({s.label, std::move(text)});
    }
  }
  return out;
}

}  // namespace ruvo::server::knowledge
