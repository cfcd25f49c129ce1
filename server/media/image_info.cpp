/*
 * Reads an image's type and pixel size straight from its leading bytes, turns that into the
 * offline model's sentence, and decodes base64 image data URLs. sniff_image tests each known
 * signature in turn and hands JPEG and WebP to helpers that walk their inner layout. The byte
 * readers below do no bounds checks of their own: every caller tests the length before reading.
 * decode_image_data_url yields raw bytes that sniff_image can then inspect.
 */
#include "media/image_info.h"

#include <cstdint>

#include "model/base64.h"

namespace ruvo::server::media {

namespace {

// Big-endian read of b[at] and b[at+1]; the caller must ensure both exist. Bytes 0x01,0x2C give
// 0x012C = 300.
std::uint32_t be16(std::string_view b, size_t at) {
  return (static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}
// Little-endian 24-bit read, low byte first: bytes 0x3F,0x01,0x00 give 0x013F = 319.
std::uint32_t le24(std::string_view b, size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16);
}
std::uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// Walks marker segments from offset 2, just past the opening marker sniff_image matched, until it
// reaches a frame header. In that header the height sits 5 bytes after the marker and the width 7
// bytes after it.
std::optional<ImageInfo> jpeg(std::string_view b) {
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<std::uint8_t>(b[i]) != 0xFF) {
      return std::nullopt;
    }
    std::uint8_t marker = static_cast<std::uint8_t>(b[i + 1]);
    // A repeated 0xFF is padding, so the walk moves one byte and reads the next byte as the
    // marker.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers carry no length field, so only the two marker bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    size_t len = be16(b, i + 2);
    // Start-of-frame markers (baseline, progressive, lossless...), not DHT/JPG/DAC.
    bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 9 > b.size()) {
        return std::nullopt;
      }
      return ImageInfo{"image/jpeg", static_cast<int>(be16(b, i + 7)),
                       static_cast<int>(be16(b, i + 5))};
    }
    // A length below 2 would not move the walk past its own length field, so the walk stops
    // instead of looping or stepping backwards.
    if (len < 2) {
      return std::nullopt;
    }
    // The stored length counts itself but not the two marker bytes, hence 2 + len.
    i += 2 + len;
  }
  return std::nullopt;
}

std::optional<ImageInfo> webp(std::string_view b) {
  if (b.size() < 30) {
    return std::nullopt;
  }
  // The chunk tag sits at offset 12 and its payload starts at 20. The 30-byte minimum covers the
  // furthest read, le16 at 28. VP8X stores width-1 and height-1, so 319 read at 24 becomes a width
  // of 320.
  std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8X") {
    return ImageInfo{"image/webp", static_cast<int>(le24(b, 24) + 1),
                     static_cast<int>(le24(b, 27) + 1)};
  }
  if (chunk == "VP8L" && static_cast<std::uint8_t>(b[20]) == 0x2F) {
    // The low 14 bits hold width-1 and the next 14 hold height-1. If the low 14 bits are 99, the
    // width is 100.
    std::uint32_t bits = le32(b, 21);
    return ImageInfo{"image/webp", static_cast<int>((bits & 0x3FFF) + 1),
                     static_cast<int>(((bits >> 14) & 0x3FFF) + 1)};
  }
  if (chunk == "VP8 " && b.substr(23, 3) == "\x9d\x01\x2a") {
    // Only 14 bits of each dimension are kept; the top two bits of each 16-bit field are masked
    // off.
    return ImageInfo{"image/webp", static_cast<int>(le16(b, 26) & 0x3FFF),
                     static_cast<int>(le16(b, 28) & 0x3FFF)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageInfo> sniff_image(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
    return ImageInfo{"image/png", static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20))};
  }
  if (b.size() >= 4 && b.substr(0, 3) == "\xFF\xD8\xFF") {
    return jpeg(b);
  }
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    return ImageInfo{"image/gif", static_cast<int>(le16(b, 6)), static_cast<int>(le16(b, 8))};
  }
  if (b.size() >= 16 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    return webp(b);
  }
  if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    // Width and height are signed 32-bit fields at 18 and 22. A negative height is reported by its
    // absolute value; the width passes through signed.
    auto h = static_cast<std::int32_t>(le32(b, 22));  // negative: rows stored top-down
    return ImageInfo{"image/bmp", static_cast<int>(static_cast<std::int32_t>(le32(b, 18))),
                     h < 0 ? -h : h};
  }
  return std::nullopt;
}

std::string offline_image_answer(const ImageInfo& info) {
  // With no slash, npos + 1 wraps to 0 and the whole mime is used. "image/jpeg" becomes "JPEG".
  std::string kind = info.mime.substr(info.mime.find('/') + 1);
  for (auto& c : kind) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return "Recibí una imagen " + kind + " de " + std::to_string(info.width) + " × " +
         std::to_string(info.height) +
         " píxeles. El modelo sin conexión no puede ver su contenido: para que alguien la "
         "describa, configura un servicio de modelos con visión.";
}

std::optional<DataUrl> decode_image_data_url(std::string_view url) {
  constexpr std::string_view k_prefix = "data:";
  if (url.size() < k_prefix.size() || url.substr(0, 5) != k_prefix) {
    return std::nullopt;
  }
  auto comma = url.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  // Only the part before the comma is lower-cased, so "Image/GIF;BASE64" is accepted. The base64
  // text is taken from url unchanged, since base64 is case-sensitive.
  std::string meta(url.substr(5, comma - 5));
  for (auto& c : meta) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  constexpr std::string_view k_b64 = ";base64";
  if (meta.size() <= k_b64.size() ||
      meta.compare(meta.size() - k_b64.size(), k_b64.size(), k_b64) != 0) {
    return std::nullopt;
  }
  // The mime is everything before the first ';', so any parameters before ";base64" are dropped.
  std::string mime = meta.substr(0, meta.find(';'));
  // A bare "image/" with no subtype is refused.
  if (mime.rfind("image/", 0) != 0 || mime.size() == 6) {
    return std::nullopt;
  }
  auto bytes = model::base64_decode(url.substr(comma + 1));
  // An empty payload decodes to nothing and is refused, so "data:image/png;base64," fails.
  if (!bytes || bytes->empty()) {
    return std::nullopt;
  }
  return DataUrl{std::move(mime), std::move(*bytes)};
}

}  // namespace ruvo::server::media
