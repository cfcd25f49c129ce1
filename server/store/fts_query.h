#pragma once
// FTS5 match expressions built from free text. Whatever the text holds (quotes, NEAR(, *, -,
// OR, column filters), the expression only ever names plain words: each word is a quoted
// phrase, so the text can never be read as query syntax.
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::store {

/// The words of a text as the FTS5 `unicode61` tokenizer would roughly see them: runs of
/// ASCII letters and digits and of non-ASCII letters. ASCII and Latin-1/general punctuation
/// ("¿", "¡", "«", "—", "…") separate words.
std::vector<std::string> fts_words(std::string_view text);

/// Every word must appear; the last one also as a prefix, so results follow typing.
/// Empty when the text has no word (callers then skip the query).
std::string fts_match_all(std::string_view text);

/// Any word may appear: the words that are not Spanish or English stop words, each quoted
/// once (case-insensitively), joined with OR. At most `max_words` of them are kept, so a very
/// long message cannot build an unbounded query. Empty when no such word is left.
std::string fts_match_any(std::string_view text, size_t max_words = 64);

/// True for a Spanish or English stop word, ignoring case and Spanish accents.
bool is_stop_word(std::string_view word);

/// Lower case with the accents of Latin letters removed ("Pérez" → "perez"); other bytes
/// unchanged. What stop-word and duplicate checks compare.
std::string fold_word(std::string_view word);

}  // namespace ruvo::server::store
