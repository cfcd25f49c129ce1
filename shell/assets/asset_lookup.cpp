/*
 * Turns a request path into one catalogue file. The path is percent-decoded, repaired into
 * well-formed UTF-8, normalised into a key and found by bisection, with route and folder fallbacks
 * that end at the entry page. The chosen file is Brotli-decompressed on every call. Its media type
 * comes from the decoded request path and the bytes, not from the key that matched. No file-system
 * access happens, and ".." survives normalisation, so it matches nothing.
 */
#include "assets/asset_lookup.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace ruvo::assets {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the "%". For "%4" (i=0, size 2), the check 0+2<2 fails
    // and the "%" is copied. On a bad digit only the "%" is copied, and the following characters
    // are read again as plain text.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example, "%2F" gives 2*16+15 = 47, a "/". The decoded byte is never scanned again,
        // so "%2541" yields "%41", not "A".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Decodes like a browser does: each maximal prefix of a valid sequence that breaks off is
// one U+FFFD, and overlong forms, surrogates and values past U+10FFFF never decode, so an
// encoded "/" or "." cannot be smuggled in as a multi-byte form.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // lower and upper bound only the first continuation byte. The E0, ED, F0 and F4 leads narrow
    // that range to exclude overlong forms, surrogates and values past U+10FFFF. The loop resets
    // the bounds to 80..BF after the first byte.
    int needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      lower = lead == 0xE0 ? 0xA0 : 0x80;
      upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      lower = lead == 0xF0 ? 0x90 : 0x80;
      upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      // C0, C1, F5..FF and stray continuation bytes start no sequence, so each becomes its own
      // U+FFFD.
      out.append(k_replacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < needed; ++k, ++j) {
      if (j >= in.size()) {
        complete = false;
        break;
      }
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete) {
      out.append(in.substr(i, j - i));
    } else {
      out.append(k_replacement);
    }
    // After a break, j points at the offending byte. That byte is not consumed and starts the next
    // round: "E2 82 41" gives one U+FFFD for E2 82, then "A".
    i = j;
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// Magic bytes are compared as a prefix; substr clamps, so input shorter than the magic simply
// compares unequal. WebP needs its own check because its marker sits at offset 8, after the RIFF
// size field.
std::string_view sniff_binary(std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    std::string_view media_type;
  };
  static constexpr std::array<Signature, 8> k_signatures{{
      {std::string_view("\x89PNG\r\n\x1A\n", 8), "image/png"},
      {std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\0asm", 4), "application/wasm"},
  }};
  for (const auto& s : k_signatures) {
    if (bytes.substr(0, s.magic.size()) == s.magic) {
      return s.media_type;
    }
  }
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return {};
}

std::string_view media_type_for_extension(std::string_view extension) {
  struct Entry {
    std::string_view extension;
    std::string_view media_type;
  };
  static constexpr std::array<Entry, 16> k_table{{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const auto& e : k_table) {
    // The table holds lowercase extensions, so only the requested side is folded: "JS" matches
    // "js". Anything unlisted falls through to text/html.
    if (e.extension.size() == extension.size() &&
        std::equal(e.extension.begin(), e.extension.end(), extension.begin(),
                   [](char a, char b) { return a == ascii_lower(b); })) {
      return e.media_type;
    }
  }
  return "text/html";
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

std::string asset_key(std::string_view decoded_path) {
  std::string key;
  key.reserve(decoded_path.size() + 1);
  std::size_t start = 0;
  // Using <= lets the part after the last separator be visited; start then ends at size+1. For
  // example, "a//b/./c/" splits into a, "", b, ".", c, "" and gives "/a/b/c".
  while (start <= decoded_path.size()) {
    std::size_t end = decoded_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = decoded_path.size();
    }
    const std::string_view part = decoded_path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  if (key.empty()) {
    key = "/";
  }
  return key;
}

const Asset* find_asset(Catalogue catalogue, std::string_view key) {
  // Bisection relies on the catalogue being sorted by key in byte order, which is the same order
  // string_view's < uses.
  const auto it = std::lower_bound(catalogue.begin(), catalogue.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == catalogue.end() || it->key != key) {
    return nullptr;
  }
  return &*it;
}

platform::Result<std::string> decompress_asset(const Asset& asset) {
  // The buffer is sized from the recorded raw size. decoded is its capacity going in and the
  // produced length coming out, so a stream that decodes shorter, or does not finish in that
  // space, is reported as damaged.
  std::string bytes(asset.raw_size, '\0');
  std::size_t decoded = asset.raw_size;
  const auto status = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) {
    return platform::fail("asset could not be decompressed: " + std::string(asset.key));
  }
  return bytes;
}

std::string_view media_type_for(std::string_view requested_path, std::string_view bytes) {
  // Checked before sniffing, so an SVG is never labelled by bytes it happens to start with.
  if (ends_with_ignoring_case(requested_path, ".svg")) {
    return "image/svg+xml";
  }
  if (const auto sniffed = sniff_binary(bytes); !sniffed.empty()) {
    return sniffed;
  }
  // rfind takes the last dot anywhere in the path, so "v1.2/chat" has the extension "2/chat",
  // which falls through to text/html.
  const auto dot = requested_path.rfind('.');
  if (dot == std::string_view::npos) {
    return "text/html";
  }
  return media_type_for_extension(requested_path.substr(dot + 1));
}

platform::Result<FoundAsset> lookup_asset(Catalogue catalogue, std::string_view path) {
  // Only one trailing slash is cut, so "/settings/" looks up "settings". The leading slash is
  // dropped after decoding, so a leading "%2F" is removed too.
  if (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  std::string decoded = percent_decode_lossy(path);
  // Both "/" and "" become "index.html", which the error message and the media type then use.
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }

  const Asset* asset = find_asset(catalogue, asset_key(decoded));
  // Client-side routes and folder addresses fall back to a page, the entry page last.
  for (const std::string& fallback :
       {decoded + ".html", decoded + "/index.html", std::string("index.html")}) {
    if (asset != nullptr) {
      break;
    }
    asset = find_asset(catalogue, asset_key(fallback));
  }
  if (asset == nullptr) {
    return platform::fail("asset not found: " + decoded);
  }

  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    return platform::fail(bytes.error());
  }
  FoundAsset found;
  // The requested path decides the type, so "missing.js" served by the entry page is
  // text/javascript.
  found.media_type = std::string(media_type_for(decoded, *bytes));
  found.bytes = std::move(bytes).value();
  return found;
}

}  // namespace ruvo::assets
