/*
 * Checks that the offline picture is deterministic and depends on the prompt. Comparing bytes
 * shows that equal prompts give identical PNGs. Decoding through Cairo's PNG reader confirms that
 * each output is a valid 640-pixel square, and that the sampled background pixel differs between
 * two prompts.
 */
#include "media/offline_image.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace ruvo::server::media {
namespace {

struct Reader {
  const std::string* data;
  size_t at = 0;
};

// Cairo asks for exact byte counts. A request past the end of the string reports a read error,
// which makes the surface status check in decode fail.
cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  if (r->at + length > r->data->size()) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::copy_n(r->data->data() + r->at, length, out);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// Decodes with cairo's own PNG reader; returns the pixel at the centre of the top-left
// quarter (background and shapes, away from the text).
std::optional<uint32_t> decode(const std::string& png) {
  Reader r{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &r);
  std::optional<uint32_t> pixel;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(s) == k_offline_size &&
      cairo_image_surface_get_height(s) == k_offline_size) {
    // Pending drawing must be flushed before the raw pixel buffer is read directly.
    cairo_surface_flush(s);
    auto* row =
        cairo_image_surface_get_data(s) + cairo_image_surface_get_stride(s) * (k_offline_size / 4);
    // RGB24 pixels are 32-bit words whose top byte is unused, so the mask keeps only the colour.
    // For a 640 picture the sample sits at (160, 160).
    pixel = reinterpret_cast<uint32_t*>(row)[k_offline_size / 4] & 0xFFFFFF;
  }
  cairo_surface_destroy(s);
  return pixel;
}

TEST(OfflineImage, SamePromptSamePictureAndOthersDiffer) {
  auto a = offline_png("Hazme un logo para mi tienda <b>&</b>");
  auto again = offline_png("Hazme un logo para mi tienda <b>&</b>");
  auto b = offline_png("un gato en la luna");
  auto empty = offline_png("");
  ASSERT_TRUE(a && again && b && empty);
  EXPECT_EQ(a.value(), again.value());
  EXPECT_NE(a.value(), b.value());
  auto pa = decode(a.value());
  auto pb = decode(b.value());
  // The empty prompt must still decode to a full-size picture.
  ASSERT_TRUE(pa && pb && decode(empty.value()));
  EXPECT_NE(*pa, *pb);
}

}  // namespace
}  // namespace ruvo::server::media
