/*
 * Turns free text typed by a user into FTS5 MATCH expressions. fts_words splits the text at
 * non-word characters and keeps each word's original bytes; fold_word lower-cases ASCII and folds
 * Latin-1 letters so stop words and repeats can be compared. fts_match_all requires every word and
 * lets the last one match as a prefix, while fts_match_any joins distinct non-stop words with OR.
 * Each word enters the expression quoted, so FTS5 operators in the input are not interpreted.
 */
#include "store/fts_query.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

namespace ruvo::server::store {
namespace {

// Decodes one UTF-8 sequence at `i`; a malformed byte reads as itself (length 1) so that the
// split never loses or invents bytes.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  // i must be below s.size(); cont bounds-checks before reading, so a sequence cut off at the end
  // of s falls to the malformed case instead of reading past it.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    len = 3;
    return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    len = 4;
    return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
           (b(i + 3) & 0x3F);
  }
  // A lone continuation byte, a lead byte of 0xF8 or above, or a truncated sequence ends here as
  // U+FFFD of length 1, which is_word_char treats as a separator.
  len = 1;
  return 0xFFFD;
}

// Below 0x80 only ASCII letters and digits count, so characters such as _ and - split words; from
// 0xC0 up everything counts except the listed symbols, punctuation blocks, BOM and U+FFFD, so
// letters of any script and emoji are word characters.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  if (c < 0xC0) {
    return false;  // Latin-1 punctuation: ¡ « » ¿ · ª º and friends
  }
  if (c == 0xD7 || c == 0xF7) {
    return false;  // × ÷
  }
  if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || c == 0xFEFF || c == 0xFFFD) {
    return false;  // general and CJK punctuation, stray BOM, broken bytes
  }
  return true;
}

// Spanish and English stop words, unaccented and lower case (compared after fold_word).
constexpr std::array k_stop_words = {
    // Spanish
    "a", "al", "algo", "algun", "alguna", "algunas", "alguno", "algunos", "ante", "antes", "aqui",
    "asi", "aun", "bien", "cada", "como", "con", "contra", "cual", "cuales", "cuando", "cuanto",
    "de", "del", "desde", "donde", "dos", "el", "ella", "ellas", "ello", "ellos", "en", "entre",
    "era", "eran", "eres", "es", "esa", "esas", "ese", "eso", "esos", "esta", "estaba", "estan",
    "estar", "estas", "este", "esto", "estos", "estoy", "fue", "fueron", "ha", "hace", "hay", "han",
    "has", "hasta", "he", "la", "las", "le", "les", "lo", "los", "mas", "me", "mi", "mis", "mucho",
    "muy", "nada", "ni", "no", "nos", "nosotros", "nuestra", "nuestro", "o", "os", "otra", "otro",
    "para", "pero", "poco", "por", "porque", "puede", "pues", "que", "quien", "quienes", "se",
    "sea", "segun", "ser", "si", "sido", "sin", "sobre", "sois", "somos", "son", "soy", "su", "sus",
    "tal", "tambien", "tanto", "te", "tenemos", "tengo", "ti", "tiene", "tienen", "todo", "todos",
    "tu", "tus", "un", "una", "unas", "uno", "unos", "usted", "ustedes", "va", "vamos", "y", "ya",
    "yo", "dime", "dame", "sabes", "puedes",
    // English
    "about", "after", "all", "am", "an", "and", "any", "are", "as", "at", "be", "been", "before",
    "being", "but", "by", "can", "could", "did", "do", "does", "doing", "for", "from", "had", "has",
    "have", "having", "her", "hers", "him", "his", "how", "i", "if", "in", "into", "is", "it",
    "its", "just", "me", "my", "nor", "not", "of", "off", "on", "or", "our", "ours", "out", "over",
    "please", "she", "should", "so", "some", "such", "than", "that", "the", "their", "them", "then",
    "there", "these", "they", "this", "those", "to", "too", "tell", "under", "until", "up", "very",
    "was", "we", "were", "what", "when", "where", "which", "while", "who", "whom", "why", "will",
    "with", "would", "you", "your", "yours"};

const std::unordered_set<std::string_view>& stop_words() {
  // Built once, on first use; the views point at string literals, which live for the whole
  // program.
  static const std::unordered_set<std::string_view> k_set(k_stop_words.begin(), k_stop_words.end());
  return k_set;
}

// A word always goes out as one FTS5 string; words never hold '"', but the doubling keeps
// the quoting sound whatever the splitter becomes.
std::string quoted(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> fts_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Example: "¿Qué tal?" gives "Qué" and "tal", since ¿ (U+00BF) and ? are separators and é is
  // copied as its two original bytes.
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    char32_t c = decode(text, i, len);
    if (is_word_char(c)) {
      word.append(text.substr(i, len));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    i += len;
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

std::string fold_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  // Code points from 0x100 up, and malformed bytes, are copied unchanged, so letters outside
  // Latin-1 keep their case.
  for (size_t i = 0; i < word.size();) {
    size_t len = 1;
    char32_t c = decode(word, i, len);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) {
      // Latin-1 letters: drop the accent, keep ñ/ç as n/c, lower case.
      static constexpr char k_base[] =
          "aaaaaaaceeeeiiiidnooooo_ouuuuyts"   // À..ß
          "aaaaaaaceeeeiiiidnooooo_ouuuuyty";  // à..ÿ
      char base = k_base[c - 0xC0];
      // 0xC6, 0xE6 and 0xDF expand to two letters instead of using the table entry read just
      // above.
      if (c == 0xC6 || c == 0xE6) {
        out += "ae";
      } else if (c == 0xDF) {
        out += "ss";
      } else {
        out += base;
      }
    } else {
      out.append(word.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The comparison is on the folded form, so "El" and "THE" both count as stop words.
bool is_stop_word(std::string_view word) { return stop_words().count(fold_word(word)) > 0; }

// Stop words are kept here. Words are joined by spaces, which FTS5 reads as AND, and only the last
// one gets '*' so a word still being typed matches by prefix: "hola mun" becomes "hola" "mun"*.
// Text without word characters gives an empty string.
std::string fts_match_all(std::string_view text) {
  auto words = fts_words(text);
  std::string expr;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      expr += ' ';
    }
    expr += quoted(words[i]);
    if (i + 1 == words.size()) {
      expr += '*';
    }
  }
  return expr;
}

// Stops once max_words words are kept (0 keeps none), skips stop words and words whose folded form
// was already seen, and quotes each word as typed, with no prefix star. Example with max_words 5:
// "the Hola hola mundo" gives "Hola" OR "mundo".
std::string fts_match_any(std::string_view text, size_t max_words) {
  std::unordered_set<std::string> seen;
  std::string expr;
  size_t kept = 0;
  for (const auto& word : fts_words(text)) {
    if (kept == max_words) {
      break;
    }
    std::string folded = fold_word(word);
    if (stop_words().count(folded) > 0 || !seen.insert(folded).second) {
      continue;
    }
    if (kept > 0) {
      expr += " OR ";
    }
    expr += quoted(word);
    ++kept;
  }
  return expr;
}

}  // namespace ruvo::server::store
