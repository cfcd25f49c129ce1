/*
 * Checks chunk_text on random multi-byte text, on paragraph and sentence text, and on text with no
 * blanks, then checks chunk_sections' labels. Fragments are located in the source text with
 * find(), which works because each fragment is a trimmed substring of it.
 */
#include "knowledge/chunker.h"

#include <gtest/gtest.h>

#include <random>

namespace ruvo::server::knowledge {
namespace {

// Sizes each sequence from its lead byte's top bits, for example 0xE4 >> 4 is 14, so three bytes.
// A stray continuation byte or a cut-off sequence fails.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

// Words of one- to four-byte characters, with sentence and paragraph ends here and there.
std::string random_text(std::mt19937& rng, size_t words) {
  // One-, two-, three- and four-byte characters, so any cut inside a sequence shows up as invalid
  // UTF-8.
  const char* chars[] = {"a", "z", "ñ", "é", "€", "中", "😀", "𝄞", "Ω"};
  std::uniform_int_distribution<size_t> pick(0, std::size(chars) - 1);
  std::uniform_int_distribution<int> len(1, 12);
  std::uniform_int_distribution<int> sep(0, 99);
  std::string text;
  for (size_t w = 0; w < words; ++w) {
    for (int k = len(rng); k > 0; --k) {
      text += chars[pick(rng)];
    }
    int s = sep(rng);
    // Out of 100: 2 paragraph ends, 8 sentence ends, 2 line ends, and a space otherwise.
    text += s < 2 ? ".\n\n" : s < 10 ? ". " : s < 12 ? "\n" : " ";
  }
  return text;
}

TEST(Chunker, RandomMultiByteTextIsCoveredInBoundedOverlappingFragments) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    // Seeds 1 to 20 give 350 to 3200 words, so most texts span many fragments.
    std::string text = random_text(rng, 200 + seed * 150);
    auto chunks = chunk_text(text);
    ASSERT_FALSE(chunks.empty());
    size_t prev_begin = 0;
    size_t prev_end = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto& c = chunks[i];
      ASSERT_TRUE(valid_utf8(c)) << "seed " << seed << " fragment " << i;
      EXPECT_LE(count_chars(c), 1500u);
      // Searching from the previous start keeps an overlapping repeat from matching an earlier
      // place.
      size_t begin = text.find(c, prev_begin);
      ASSERT_NE(begin, std::string::npos) << "seed " << seed << " fragment " << i;
      if (i == 0) {
        EXPECT_EQ(begin, 0u);
      } else {
        // Each fragment starts inside the previous one, about 150 characters before its end.
        EXPECT_GT(begin, prev_begin);
        EXPECT_LT(begin, prev_end);
        size_t shared = count_chars(std::string_view(text).substr(begin, prev_end - begin));
        // The overlap is 150 by default. The next start snaps to a word start and trimming removes
        // blanks, so it is checked within 100 to 200.
        EXPECT_GE(shared, 100u) << "seed " << seed;
        EXPECT_LE(shared, 200u) << "seed " << seed;
      }
      if (i + 1 < chunks.size()) {
        // Only the last fragment may be a short tail.
        EXPECT_GE(count_chars(c), 400u) << "seed " << seed;
      }
      prev_begin = begin;
      prev_end = begin + c.size();
    }
    // The last fragment must reach the last non-blank byte, so no text is lost at the end.
    EXPECT_EQ(prev_end, text.find_last_not_of(" \n") + 1) << "seed " << seed;
  }
}

TEST(Chunker, CutsAtParagraphsThenSentences) {
  std::string sentence = "Esta frase tiene unas cuantas palabras de relleno bastante normales. ";
  std::string para1;
  // At least 850 characters, past the minimum of 500, so the paragraph end at about 850 is a
  // candidate. Sentence ends nearer the target of 1000 are candidates too.
  while (count_chars(para1) < 850) {
    para1 += sentence;
  }
  std::string para2 = para1;
  auto chunks = chunk_text(para1 + "\n\n" + para2 + "\n\n" + para2);
  ASSERT_GE(chunks.size(), 2u);
  // Trimming drops the space after the last sentence, so one is added back to compare.
  EXPECT_EQ(chunks[0] + " ", para1);  // the paragraph end, though a sentence end was nearer

  std::string sentences;
  for (int i = 0; i < 40; ++i) {
    sentences += "Frase número " + std::to_string(i) + " con algo de texto alrededor, sí. ";
  }
  // Every cut lands after a sentence's period, and that falls between 700 and 1300 characters.
  for (const auto& c : chunk_text(sentences)) {
    EXPECT_EQ(c.back(), '.') << c;
    EXPECT_NEAR(static_cast<double>(count_chars(c)), 1000.0, 300.0);
  }
}

// With no blank anywhere, every cut is a hard cut at the target character, which must still fall
// between UTF-8 sequences.
TEST(Chunker, TextWithoutBlanksIsCutOnCharacterBoundaries) {
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    text += i % 3 == 0 ? "ñ" : i % 3 == 1 ? "😀" : "x";
  }
  auto chunks = chunk_text(text);
  ASSERT_GE(chunks.size(), 4u);
  for (const auto& c : chunks) {
    EXPECT_TRUE(valid_utf8(c));
    EXPECT_LE(count_chars(c), 1500u);
  }
}

// The whitespace-only section gives no fragment, and the others come back trimmed with their
// labels.
TEST(Chunker, SectionsKeepTheirLabelsAndBlankOnesGiveNothing) {
  std::vector<extract::Section> sections = {
      {"p. 1", "  Primera página.  \n"}, {"p. 2", " \n\t "}, {"Hoja «Ventas»", "total\t42\n"}};
  EXPECT_EQ(chunk_sections(sections),
            (std::vector<Chunk>{{"p. 1", "Primera página."}, {"Hoja «Ventas»", "total\t42"}}));
}

}  // namespace
}  // namespace ruvo::server::knowledge
