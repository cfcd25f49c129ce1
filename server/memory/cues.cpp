/*
 * Finds remember and name cues in a user message without a model. cues_in_message lowers an ASCII
 * copy, which keeps every byte offset, and finds each cue phrase at a word start. It builds an
 * item from the original text after the phrase: fact_item takes the rest of the sentence, and
 * name_item takes up to four name words. Items are then ordered by position and deduplicated,
 * ignoring ASCII case.
 */
#include "memory/cues.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ruvo::server::memory {
namespace {

enum class Kind { fact, name };

// keep is empty for fact cues, whose items start with the text after the phrase.
struct Cue {
  std::string_view phrase;  // lower case, single spaces
  Kind kind;
  std::string_view keep;  // what the item starts with for names ("Me llamo")
};

constexpr std::array k_cues = {
    Cue{"recuerda que ", Kind::fact, ""},          Cue{"no olvides que ", Kind::fact, ""},
    Cue{"remember that ", Kind::fact, ""},         Cue{"me llamo ", Kind::name, "Me llamo "},
    Cue{"my name is ", Kind::name, "My name is "},
};

// Words that end a name: what follows them is no longer the name.
constexpr std::array<std::string_view, 10> k_name_stops = {"y",  "e", "pero", "and", "but",
                                                           "so", "i", "i'm",  "im",  "from"};

// Names stop after four words, and items after 1,000 characters.
constexpr size_t k_max_name_words = 4;
constexpr size_t k_max_item_chars = 1000;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A cue starts a word: at the start, after ASCII that is not a letter or digit, or after
// opening punctuation written in UTF-8 ("¡", "¿", "«", "“", "—").
bool word_starts_at(std::string_view s, size_t i) {
  if (i == 0) {
    return true;
  }
  auto prev = static_cast<unsigned char>(s[i - 1]);
  if (prev < 0x80) {
    // An apostrophe counts as part of a word, so a cue right after one does not match.
    return !std::isalnum(prev) && prev != '\'';
  }
  // Any other non-ASCII byte before the cue, such as the end of an accented letter, means the cue
  // is inside a word.
  for (std::string_view p : {"¡", "¿", "«", "“", "‘", "—", "–", "\u00A0"}) {
    if (i >= p.size() && s.substr(i - p.size(), p.size()) == p) {
      return true;
    }
  }
  return false;
}

// The end of the sentence that starts at `from`: a line end, or ".", "!", "?", "…" not
// followed by more of the same word (so "3.5" and "ruvo.app" stay whole).
size_t sentence_end(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    // A semicolon also ends the sentence.
    if (c == '\n' || c == '!' || c == '?' || c == ';') {
      return i;
    }
    // A period ends the sentence only before whitespace or at the end of the text.
    if (c == '.' && (i + 1 == s.size() || std::isspace(static_cast<unsigned char>(s[i + 1])))) {
      return i;
    }
    // The ellipsis is three bytes in UTF-8 and is compared as a unit.
    if (s.substr(i, 3) == "…") {
      return i;
    }
  }
  return s.size();
}

std::string_view trim(std::string_view s) {
  // Commas and whitespace are cut at both ends, but periods and colons only at the end.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ','; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (blank(s.back()) || s.back() == '.' || s.back() == ':')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view without_courtesy(std::string_view s) {
  // Lowering ASCII keeps the byte length, so a tail found in lower covers the same bytes of s.
  // Only one tail is removed, and the comma forms are tried first so that the comma goes too.
  std::string lower = lower_ascii(s);
  for (std::string_view tail : {", por favor", " por favor", ", please", " please"}) {
    if (lower.size() >= tail.size() &&
        lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0) {
      return trim(s.substr(0, s.size() - tail.size()));
    }
  }
  return s;
}

// Cuts at `max` characters, at the last blank before the cut when there is one.
std::string_view cut_chars(std::string_view s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Counts characters by their lead bytes and skips continuation bytes. With max 3, "ab cd"
    // reaches its fourth character at 'c', keeps "ab ", and cuts back to "ab".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == max) {
      std::string_view head = s.substr(0, i);
      size_t blank = head.find_last_of(' ');
      return trim(blank == std::string_view::npos ? head : head.substr(0, blank));
    }
  }
  return s;
}

std::string fact_item(std::string_view rest) {
  std::string_view fact = trim(rest.substr(0, sentence_end(rest, 0)));
  fact = cut_chars(without_courtesy(fact), k_max_item_chars);
  // A fact of fewer than three bytes is too short to keep.
  if (fact.size() < 3) {
    return {};
  }
  std::string item(fact);
  // Capitalises the first byte, so "tengo dos gatos" becomes "Tengo dos gatos".
  item[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
  return item;
}

std::string name_item(const Cue& cue, std::string_view rest) {
  std::string name;
  size_t words = 0;
  size_t i = 0;
  while (i < rest.size() && words < k_max_name_words) {
    // Only spaces are skipped between words; a word ends at any whitespace or listed punctuation.
    while (i < rest.size() && rest[i] == ' ') {
      ++i;
    }
    size_t start = i;
    while (i < rest.size() && !std::isspace(static_cast<unsigned char>(rest[i])) &&
           std::string_view(",.;:!?()\"").find(rest[i]) == std::string_view::npos) {
      ++i;
    }
    std::string_view word = rest.substr(start, i - start);
    if (word.empty()) {
      break;
    }
    std::string lower = lower_ascii(word);
    // Stop words are compared in ASCII lower case, so "me llamo Ana y vivo aquí" gives "Me llamo
    // Ana".
    if (std::find(k_name_stops.begin(), k_name_stops.end(), lower) != k_name_stops.end()) {
      break;
    }
    name += (words++ > 0 ? " " : "") + std::string(word);
    // A word that ended on punctuation, a tab or a newline also ends the name.
    if (i < rest.size() && rest[i] != ' ') {
      break;  // punctuation ends the name
    }
  }
  // A name that starts with a digit, as in "my name is 42", gives no item.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
    return {};
  }
  return std::string(cue.keep) + name;
}

}  // namespace

std::vector<std::string> cues_in_message(std::string_view message) {
  std::string lower = lower_ascii(message);
  struct Found {
    size_t at;
    std::string item;
  };
  std::vector<Found> found;
  for (const Cue& cue : k_cues) {
    // Every occurrence is tried, searching again from one byte further on.
    for (size_t at = lower.find(cue.phrase); at != std::string::npos;
         at = lower.find(cue.phrase, at + 1)) {
      if (!word_starts_at(lower, at)) {
        continue;
      }
      // lower and message share byte offsets, so the item is cut from the original text with its
      // own casing.
      std::string_view rest = message.substr(at + cue.phrase.size());
      std::string item = cue.kind == Kind::fact ? fact_item(rest) : name_item(cue, rest);
      if (!item.empty()) {
        found.push_back({at, std::move(item)});
      }
    }
  }
  // No two cue phrases can match at the same position, so sorting by position gives a definite
  // order, earliest cue first.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  std::vector<std::string> items;
  std::vector<std::string> seen;
  for (auto& f : found) {
    // Deduplication ignores ASCII case only, and the first occurrence wins.
    std::string key = lower_ascii(f.item);
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
      seen.push_back(std::move(key));
      items.push_back(std::move(f.item));
    }
  }
  return items;
}

}  // namespace ruvo::server::memory
