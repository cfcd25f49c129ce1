/*
 * Table-driven checks of sniff_image against hand-built headers for each format, plus cut-short
 * and non-image input. Further tests check the exact offline sentence and which data URLs decode.
 * The PNG case comes from offline_png, so its expected size is that generator's k_offline_size.
 */
#include "media/image_info.h"

#include <gtest/gtest.h>

#include "media/offline_image.h"
#include "model/base64.h"

namespace ruvo::server::media {
namespace {

// Each int is cast to char, so only values 0 to 255 keep their meaning.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) {
    s += static_cast<char>(b);
  }
  return s;
}

// Wraps a chunk in a RIFF/WEBP container with little-endian sizes. Only the low size byte is set,
// so payloads must stay under 256 bytes. The chunk tag lands at offset 12 and the payload at 20,
// which is where webp() reads.
std::string riff_webp(const std::string& chunk, const std::string& payload) {
  std::string body = "WEBP" + chunk + bytes({int(payload.size()), 0, 0, 0}) + payload;
  return "RIFF" + bytes({int(body.size()), 0, 0, 0}) + body;
}

TEST(ImageInfo, ReadsTypeAndSizeFromHeaders) {
  auto png = offline_png("cabecera");
  ASSERT_TRUE(png);
  struct Case {
    const char* name;
    std::string data;
    std::optional<ImageInfo> want;
  };
  const Case cases[] = {
      {"png", png.value(), ImageInfo{"image/png", k_offline_size, k_offline_size}},
      // SOI, an APP0 segment to skip, then a baseline frame header: 300 high, 500 wide.
      {"jpeg",
       bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xC0, 0, 11, 8, 0x01, 0x2C, 0x01, 0xF4,
              3}),
       ImageInfo{"image/jpeg", 500, 300}},
      {"progressive jpeg",
       bytes({0xFF, 0xD8, 0xFF, 0xC4, 0, 2, 0xFF, 0xC2, 0, 11, 8, 0, 7, 0, 9, 3}),
       ImageInfo{"image/jpeg", 9, 7}},
      {"gif", "GIF89a" + bytes({0x20, 0x03, 0x58, 0x02}), ImageInfo{"image/gif", 800, 600}},
      {"webp extended", riff_webp("VP8X", bytes({0, 0, 0, 0, 0x3F, 0x01, 0, 0xC7, 0, 0, 0, 0})),
       ImageInfo{"image/webp", 320, 200}},
      // Lossless: 14-bit width-1 and height-1 after the 0x2F signature.
      {"webp lossless", riff_webp("VP8L", bytes({0x2F, 0x63, 0xC0, 0x18, 0, 0, 0, 0, 0, 0})),
       ImageInfo{"image/webp", 100, 100}},
      {"webp lossy",
       riff_webp("VP8 ", bytes({0, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00, 0, 0})),
       ImageInfo{"image/webp", 320, 240}},
      {"bmp stored top-down",
       "BM" + std::string(16, '\0') + bytes({0x10, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0, 0}),
       ImageInfo{"image/bmp", 16, 8}},
      {"truncated png", png.value().substr(0, 20), std::nullopt},
      {"text", "hola, no soy una imagen", std::nullopt},
      {"jpeg without a frame", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2}), std::nullopt},
  };
  // SCOPED_TRACE adds the case name to any failure. The ASSERT on presence ends the test before
  // want is dereferenced when only one side has a value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sniff_image(c.data);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->mime, c.want->mime);
      EXPECT_EQ(got->width, c.want->width);
      EXPECT_EQ(got->height, c.want->height);
    }
  }
}

TEST(ImageInfo, OfflineAnswerGivesTypeAndSizeAndSaysItCannotSee) {
  EXPECT_EQ(offline_image_answer(ImageInfo{"image/jpeg", 500, 300}),
            "Recibí una imagen JPEG de 500 × 300 píxeles. El modelo sin conexión no puede ver su "
            "contenido: para que alguien la describa, configura un servicio de modelos con "
            "visión.");
}

TEST(ImageInfo, DecodesOnlyBase64ImageDataUrls) {
  std::string gif = "GIF89a" + bytes({1, 0, 1, 0});
  std::string b64 = model::base64_encode(gif);
  // The mixed-case prefix checks that the returned mime is lower-cased.
  auto ok = decode_image_data_url("data:Image/GIF;base64," + b64);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->mime, "image/gif");
  EXPECT_EQ(ok->bytes, gif);
  // Each URL fails a different check: wrong media type, no base64 marker, invalid base64, empty
  // subtype, not a data URL, and empty payload.
  for (const std::string& bad : std::vector<std::string>{
           "data:text/plain;base64," + b64, "data:image/gif," + b64, "data:image/gif;base64,***",
           "data:image/;base64," + b64, "http://example.com/a.gif", "data:image/png;base64,"}) {
    EXPECT_FALSE(decode_image_data_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace ruvo::server::media
