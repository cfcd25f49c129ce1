/*
 * Draws the offline demonstration picture for a prompt. The cleaned prompt seeds Dice, whose
 * numbers pick a two-colour diagonal background and five to ten translucent circles, rectangles or
 * triangles. The prompt is then set in a dark central band, and the fixed caption in a dark bottom
 * strip. from_hsl turns the drawn hues into Cairo colours, text lays out wrapped, ellipsized,
 * vertically centred lines, and append_png collects the encoded PNG into a string. Every value
 * comes from Dice in a fixed order, so adding, removing or reordering a draw changes the picture
 * that every prompt gets.
 */
#include "media/offline_image.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "documents/markdown.h"

namespace ruvo::server::media {

namespace {

// FNV-1a, then splitmix64: a stable stream of numbers from the prompt on every machine.
class Dice {
 public:
  // Hashes the seed bytes with FNV-1a and uses the hash only as the starting state, so equal seeds
  // always replay the same sequence.
  explicit Dice(std::string_view seed) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : seed) {
      h = (h ^ c) * 1099511628211ull;
    }
    m_state = h;
  }
  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits divided by 2^53 give a double in [0, 1), so between returns values in [a, b).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  double between(double a, double b) { return a + (b - a) * unit(); }

 private:
  std::uint64_t m_state;
};

struct Rgb {
  double r, g, b;
};

// This is the usual HSL conversion, with h in degrees and s and l in [0, 1], and each channel
// lands in [0, 1]. For h = 0 the red term has k = 0, and the clamp gives -1, so red = l + a, the
// brightest channel.
Rgb from_hsl(double h, double s, double l) {
  auto f = [&](double n) {
    double k = std::fmod(n + h / 30.0, 12.0);
    double a = s * std::min(l, 1 - l);
    return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return {f(0), f(8), f(4)};
}

void text(cairo_t* cr, const std::string& s, const char* font, double x, double y, double width,
          int max_lines, double alpha) {
  PangoLayout* l = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(l, desc);
  pango_font_description_free(desc);
  // Pango measures in its own units, so pixel widths are multiplied by PANGO_SCALE.
  pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(l, PANGO_ALIGN_CENTER);
  // A negative height limits the layout to that many lines, and with end ellipsizing any longer
  // text ends in an ellipsis.
  pango_layout_set_height(l, -max_lines);
  pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
  // Plain text: the prompt is never read as markup.
  pango_layout_set_text(l, s.data(), static_cast<int>(s.size()));
  int w = 0;
  int h = 0;
  pango_layout_get_size(l, &w, &h);
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  // Moves up by half the laid-out height so that the block's centre, not its top, sits at y.
  cairo_move_to(cr, x, y - h / (2.0 * PANGO_SCALE));
  pango_cairo_show_layout(cr, l);
  g_object_unref(l);
}

// Cairo's PNG writer calls this once per chunk, and appending the chunks in order rebuilds the
// whole file in the string passed as the closure.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<std::string> offline_png(std::string_view prompt) {
  const double size = k_offline_size;
  // The seed is the cleaned text, so the picture follows what is shown rather than the raw prompt.
  std::string shown = documents::clean_text(prompt);
  Dice dice(shown);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, k_offline_size, k_offline_size);
  cairo_t* cr = cairo_create(surface);

  double hue = dice.between(0, 360);
  Rgb a = from_hsl(hue, 0.65, 0.42);
  Rgb b = from_hsl(std::fmod(hue + dice.between(40, 140), 360), 0.7, 0.28);
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, size, size);
  cairo_pattern_add_color_stop_rgb(bg, 0, a.r, a.g, a.b);
  cairo_pattern_add_color_stop_rgb(bg, 1, b.r, b.g, b.b);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);

  int shapes = 5 + static_cast<int>(dice.next() % 6);
  for (int i = 0; i < shapes; ++i) {
    Rgb c = from_hsl(std::fmod(hue + dice.between(-60, 200), 360), 0.75, dice.between(0.45, 0.8));
    cairo_set_source_rgba(cr, c.r, c.g, c.b, dice.between(0.25, 0.6));
    double x = dice.between(0, size);
    double y = dice.between(0, size);
    double r = dice.between(size * 0.06, size * 0.3);
    switch (dice.next() % 3) {
      case 0:
        cairo_arc(cr, x, y, r, 0, 2 * M_PI);
        break;
      case 1:
        // The rectangle is added to the path while the context is rotated, and Cairo keeps path
        // points in device space, so the restore does not undo the rotation before the fill.
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, dice.between(0, M_PI));
        cairo_rectangle(cr, -r, -r * 0.6, 2 * r, 1.2 * r);
        cairo_restore(cr);
        break;
      default:
        // All three points lie about r from (x, y), so the triangle is roughly equilateral and
        // points up.
        cairo_move_to(cr, x, y - r);
        cairo_line_to(cr, x + r * 0.87, y + r * 0.5);
        cairo_line_to(cr, x - r * 0.87, y + r * 0.5);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
  }

  cairo_set_source_rgba(cr, 0, 0, 0, 0.38);
  // With size 640 the band spans y 210 to 430 and x 40 to 600. The prompt is centred on y 320 in a
  // 512-pixel column starting at x 64, in at most five lines.
  cairo_rectangle(cr, 40, size / 2 - 110, size - 80, 220);
  cairo_fill(cr);
  // An empty cleaned prompt still shows an ellipsis, so the band is never blank.
  text(cr, shown.empty() ? std::string("…") : shown, "DejaVu Sans Bold 26", 64, size / 2,
       size - 128, 5, 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  // The bottom 44 pixels hold the caption on one line, centred 22 pixels above the bottom edge.
  cairo_rectangle(cr, 0, size - 44, size, 44);
  cairo_fill(cr);
  text(cr, k_offline_caption, "DejaVu Sans 13", 20, size - 22, size - 40, 1, 0.92);

  // Only the context is destroyed here; the surface must stay alive until its PNG has been
  // written.
  cairo_destroy(cr);
  std::string png;
  cairo_status_t st = cairo_surface_write_to_png_stream(surface, append_png, &png);
  cairo_surface_destroy(surface);
  // A failed write returns an Error instead of a partial PNG.
  if (st != CAIRO_STATUS_SUCCESS) {
    return Error{"No se pudo dibujar la imagen de demostración."};
  }
  return png;
}

}  // namespace ruvo::server::media
