/*
 * Turns an uploaded file's bytes into labelled text sections, after checking that its extension
 * and its content agree. extract checks the extension, then emptiness, then size, and then looks
 * at the content. A PDF header goes to extract_pdf and a ZIP signature goes to extract_office. The
 * compound-file signature under an Office name is refused as password-protected. Anything else
 * with a text extension goes to extract_text, which picks an encoding from a BOM, strict UTF-8 or
 * a Windows-1252 fallback, refuses binary-looking or oversized text, and normalises line ends as
 * PDF pages also are.
 */
#include "extract/extract.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace ruvo::server::extract {
namespace {

// Returns the lowercased text after the last dot of the final path component, or empty when there
// is none; a leading dot counts as no extension, so "docs/.csv" gives "" and "Informe.DOCX" gives
// "docx".
std::string extension_of(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Only these names reach extract_text, and only when the content shows neither a PDF nor a ZIP
// signature.
bool is_text_extension(std::string_view ext) {
  return ext == "txt" || ext == "md" || ext == "csv" || ext == "json" || ext == "log";
}

// A PDF may carry a little junk before its header; readers accept it within the first KiB.
bool looks_like_pdf(std::string_view data) {
  return data.substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

// This is the local-file-header signature that starts a ZIP archive, so office packages are
// recognised by content rather than by name.
bool looks_like_zip(std::string_view data) { return data.substr(0, 4) == "PK\x03\x04"; }

// The compound-file container that Office uses for password-protected documents.
bool looks_like_compound_file(std::string_view data) {
  return data.substr(0, 8) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
}

// Encodes one code point in one to four bytes, e.g. U+00F1 gives C3 B1 and U+20AC gives E2 82 AC;
// it does no range check itself, so decode_utf16 and decode_cp1252 pass it only values they have
// already checked.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Each sequence is decoded to check it: the lead byte fixes how many continuation bytes follow,
  // and C0, C1 and F5–FF fail at once. For example C3 B1 builds cp 0x03 and then (0x03 << 6) |
  // 0x31 = 0xF1, while E0 80 80 builds 0, which is below 0x800 and so fails as overlong.
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = b(i);
    size_t n;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut short by the end of the string fails here instead of reading past it.
      if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Windows-1252's 0x80–0x9F; zero marks the five bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> k_cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes UTF-16 (after its BOM); false on an odd length or a broken surrogate pair.
bool decode_utf16(std::string_view s, bool big_endian, std::string& out) {
  // Each unit is two bytes, so an odd trailing byte cannot be decoded.
  if (s.size() % 2 != 0) {
    return false;
  }
  auto unit = [&](size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(s[i]);
    auto b = static_cast<unsigned char>(s[i + 1]);
    return big_endian ? (a << 8) | b : (b << 8) | a;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    char32_t u = unit(i);
    // A high surrogate must be followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, while a lone low surrogate fails in the branch below.
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Both bytes of the next unit are needed, i.e. indices i + 2 and i + 3.
      if (i + 3 >= s.size()) {
        return false;
      }
      char32_t lo = unit(i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) {
        return false;
      }
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      // Skips the low surrogate already consumed; the loop's own step then moves past the high
      // one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    append_utf8(out, u);
  }
  return true;
}

// Bytes map as follows: ASCII stays as is, 0x80–0x9F go through the table, and 0xA0–0xFF become
// the code point of the same value, e.g. F1 becomes "ñ". An undefined byte fails the whole decode,
// which extract_text reports as binary_text.
bool decode_cp1252(std::string_view s, std::string& out) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      char16_t u = k_cp1252_high[c - 0x80];
      if (u == 0) {
        return false;
      }
      append_utf8(out, u);
    } else {
      append_utf8(out, c);
    }
  }
  return true;
}

// Binary data shows as NUL bytes or as more than a sprinkling of other control characters.
bool looks_binary(std::string_view text) {
  size_t controls = 0;
  size_t chars = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Continuation bytes are skipped, so chars counts code points and the ratio is per character
    // rather than per byte.
    if ((c & 0xC0) != 0x80) {
      ++chars;
    }
    if (c == 0) {
      return true;
    }
    // ESC and the usual whitespace controls are never counted.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B) ||
        c == 0x7F) {
      ++controls;
    }
  }
  // Text counts as binary when controls exceed 1% of characters: "a\x01\x02\x03\x04 b" has 4 in 7,
  // giving 400 > 7, while 1 in 100 gives 100 > 100, which is false.
  return controls * 100 > chars;
}

// Turns CRLF and a lone CR each into one LF, so "a\r\r\nb" becomes "a\n\nb"; the output is never
// longer than the input.
std::string normalise_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        ++i;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

// Does nothing, so poppler's debug and error messages are discarded.
void ignore_poppler_message(const std::string&, void*) {}

}  // namespace

// Any byte at or above 0x80 counts, so a lone "€" passes; ASCII must be a letter or digit, so
// whitespace and punctuation alone lead to no_text.
bool has_readable_text(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 || std::isalnum(c);
  });
}

Extracted extract_text(std::string_view data, const Limits& limits) {
  Extracted out;
  std::string text;
  bool ok = true;
  // A BOM decides the encoding first. Without one, valid UTF-8 is taken as is and anything else is
  // read as Windows-1252, which fails only on the code page's undefined bytes.
  if (data.substr(0, 3) == "\xEF\xBB\xBF") {
    data.remove_prefix(3);
    ok = valid_utf8(data);
    text.assign(data);
  } else if (data.substr(0, 2) == "\xFF\xFE" || data.substr(0, 2) == "\xFE\xFF") {
    // FE FF means big-endian and FF FE means little-endian; the BOM is stripped before decoding.
    bool big = data[0] == '\xFE';
    data.remove_prefix(2);
    text.reserve(data.size());
    ok = decode_utf16(data, big, text);
  } else if (valid_utf8(data)) {
    text.assign(data);
  } else {
    // High bytes grow to two or three bytes each, so a quarter extra is reserved to avoid most
    // regrowth.
    text.reserve(data.size() + data.size() / 4);
    ok = decode_cp1252(data, text);
  }
  // A failed decode is reported as binary_text too, because bytes that fit no encoding are not
  // text.
  if (!ok || looks_binary(text)) {
    out.failure = Failure::binary_text;
    return out;
  }
  // The cap applies to the decoded text, which Windows-1252 decoding can make larger than the
  // input.
  if (text.size() > limits.max_text) {
    out.failure = Failure::text_too_large;
    return out;
  }
  text = normalise_newlines(text);
  if (!has_readable_text(text)) {
    out.failure = Failure::no_text;
    return out;
  }
  out.sections.push_back({"", std::move(text)});
  return out;
}

Extracted extract_pdf(std::string_view data, const Limits& limits) {
  Extracted out;
  // A file cut off in transit still opens in lenient readers with its last pages missing;
  // refusing it says so instead of storing half a document.
  std::string_view tail = data.substr(data.size() > 1024 ? data.size() - 1024 : 0);
  if (tail.find("%%EOF") == std::string_view::npos) {
    out.failure = Failure::cut_off;
    return out;
  }
  // This setting applies to the whole process; it is made before loading so that load messages are
  // muted too.
  poppler::set_debug_error_function(ignore_poppler_message, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) {
    // Poppler does not say why; an encrypted file it could not open is the usual reason
    // worth telling apart.
    out.failure =
        data.find("/Encrypt") != std::string_view::npos ? Failure::password : Failure::malformed;
    return out;
  }
  if (doc->is_locked()) {
    out.failure = Failure::password;
    return out;
  }
  size_t total = 0;
  bool readable = false;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page poppler cannot create is skipped like a page without text.
    if (!page) {
      continue;
    }
    auto bytes = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text(bytes.begin(), bytes.end());
    // Page breaks inside the text become line ends before normalising, so sections contain only
    // "\n".
    std::replace(text.begin(), text.end(), '\f', '\n');
    text = normalise_newlines(text);
    // The total also counts pages later skipped for lacking readable text; on overflow the
    // sections gathered so far are dropped so no partial document comes back.
    total += text.size();
    if (total > limits.max_text) {
      out.failure = Failure::text_too_large;
      out.sections.clear();
      return out;
    }
    if (has_readable_text(text)) {
      readable = true;
      // Labels use the real page index, so a text-less page 2 leaves "p. 1" followed by "p. 3".
      out.sections.push_back({"p. " + std::to_string(i + 1), std::move(text)});
    }
  }
  // This is no_text when no page had readable text, e.g. pages holding only drawings.
  if (!readable) {
    out.failure = Failure::no_text;
  }
  return out;
}

Extracted extract(std::string_view name, std::string_view data, const Limits& limits) {
  Extracted out;
  std::string ext = extension_of(name);
  bool text_kind = is_text_extension(ext);
  // The extension is checked first, so "setup.exe" fails as unsupported whatever its content, even
  // when empty.
  if (ext != "pdf" && ext != "docx" && ext != "xlsx" && !text_kind) {
    out.failure = Failure::unsupported;
    return out;
  }
  if (data.empty()) {
    out.failure = Failure::empty;
    return out;
  }
  if (data.size() > limits.max_input) {
    out.failure = Failure::too_large;
    return out;
  }
  // The content then chooses the reader and the extension only has to agree; a PDF under any other
  // name gets name_mismatch.
  if (looks_like_pdf(data)) {
    if (ext != "pdf") {
      out.failure = Failure::name_mismatch;
      return out;
    }
    return extract_pdf(data, limits);
  }
  if (looks_like_zip(data)) {
    if (ext != "docx" && ext != "xlsx") {
      out.failure = Failure::name_mismatch;
      return out;
    }
    return extract_office(data, ext, limits);
  }
  // Only Office names turn a compound file into password; under a text name it falls through to
  // extract_text.
  if ((ext == "docx" || ext == "xlsx") && looks_like_compound_file(data)) {
    out.failure = Failure::password;
    return out;
  }
  // What remains under a .pdf, .docx or .xlsx name matched none of their signatures.
  if (!text_kind) {
    out.failure = Failure::name_mismatch;
    return out;
  }
  return extract_text(data, limits);
}

}  // namespace ruvo::server::extract
