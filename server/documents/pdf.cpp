// PDF writer: cairo draws into memory, pango lays out the text. Text always reaches pango as
// plain text plus attributes, so whatever the answer holds ("<b>", "&") prints as written.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "documents/writers.h"

namespace ruvo::server::documents {

namespace {

// A4 portrait in points. The derived limits work out to a writable band from y 64 to k_bottom =
// 841.89 - 70 = 771.89, and a content width of 595.276 - 2·62 = 471.276.
constexpr double k_page_w = 595.276;  // A4 in points
constexpr double k_page_h = 841.89;
constexpr double k_margin_x = 62;
constexpr double k_margin_top = 64;
constexpr double k_margin_bottom = 70;
// No drawn text line may end below this y. Both flow and ensure_room test against it before
// drawing.
constexpr double k_bottom = k_page_h - k_margin_bottom;
constexpr double k_content_w = k_page_w - 2 * k_margin_x;
// Pango font description strings: a family, optional style words, then the size in points.
constexpr const char* k_body_font = "DejaVu Serif 10.5";
constexpr const char* k_sans = "DejaVu Sans";
constexpr const char* k_mono = "DejaVu Sans Mono";

struct Rgb {
  double r, g, b;
};
// Cairo colour channels run from 0 to 1. Pango attributes in fill use 16-bit channels for the same
// link blue and code shade.
constexpr Rgb k_text{0.106, 0.110, 0.118};
constexpr Rgb k_quote_text{0.333, 0.333, 0.333};
constexpr Rgb k_link{0.02, 0.39, 0.76};
constexpr Rgb k_shade{0.957, 0.957, 0.961};
constexpr Rgb k_rule{0.75, 0.75, 0.75};
constexpr Rgb k_accent{0.6, 0.34, 0.996};

// Adapts a C free function to std::unique_ptr, so layouts and font descriptions are released when
// they leave scope, even on early return.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
template <typename T>
void g_unref(T* p) {
  g_object_unref(p);
}
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<PangoLayout, g_unref<PangoLayout>>>;
using FontPtr = std::unique_ptr<PangoFontDescription,
                                Deleter<PangoFontDescription, pango_font_description_free>>;

// A half-open byte range [start, end) into a layout's UTF-8 text, with the target already escaped
// by uri_escape.
struct LinkRange {
  int start;
  int end;
  std::string uri;
};

// How a paragraph is set: where it starts, its colour, and the rules of the quotes around it.
struct Frame {
  // indent is added to k_margin_x for every line of the block. quotes is how many quotes enclose
  // it, and quote_rules draws one bar for each.
  double indent = 0;
  int quotes = 0;
};

void set_rgb(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Pango attribute indices are byte offsets into the UTF-8 text, not characters. The list takes
// ownership of the attribute on insert.
void add_attr(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

// m_y is the current vertical position on the current page and only moves down, except when a page
// break resets it. Blocks are drawn in document order. finish must run once after the last block
// so the final page also gets its number.
class PdfWriter {
 public:
  PdfWriter(cairo_t* cr) : m_cr(cr) {
    // Layouts made from this context measure text for the cairo target, so wrapping and line
    // heights match what is drawn.
    m_context = pango_cairo_create_context(cr);
    // Unhinted metrics: positions on paper must not depend on the screen's pixel grid.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(m_context, options);
    cairo_font_options_destroy(options);
    m_y = k_margin_top;
  }
  ~PdfWriter() { g_object_unref(m_context); }
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  void blocks(const Blocks& bs, const Frame& frame) {
    for (const auto& b : bs) {
      block(b, frame);
    }
  }

  // Only draws the last page's footer. The page itself is emitted when write_pdf finishes the
  // surface.
  void finish() { footer(); }

 private:
  // A width of zero or less leaves the layout unwrapped. column_widths relies on this to measure a
  // cell's natural width, and footer and markers rely on it too.
  LayoutPtr layout(const char* font, double width, PangoWrapMode wrap) {
    LayoutPtr l(pango_layout_new(m_context));
    FontPtr desc(pango_font_description_from_string(font));
    pango_layout_set_font_description(l.get(), desc.get());
    if (width > 0) {
      pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
    }
    pango_layout_set_wrap(l.get(), wrap);
    return l;
  }

  // Text and attributes from runs; collects the live links' byte ranges.
  void fill(PangoLayout* l, const Inlines& inlines, bool bold, std::vector<LinkRange>& links) {
    std::string text;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const auto& r : inlines) {
      size_t start = text.size();
      text += r.text;
      size_t end = text.size();
      if (start == end) {
        continue;
      }
      if ((r.marks & k_bold) || bold) {
        add_attr(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
      }
      if (r.marks & k_italic) {
        add_attr(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
      }
      if (r.marks & k_strike) {
        add_attr(attrs, pango_attr_strikethrough_new(TRUE), start, end);
      }
      if (r.marks & k_code) {
        add_attr(attrs, pango_attr_family_new(k_mono), start, end);
        add_attr(attrs, pango_attr_scale_new(0.9), start, end);
        add_attr(attrs, pango_attr_background_new(0xF400, 0xF400, 0xF500), start, end);
      }
      // Only links that pass is_safe_link are coloured, underlined and recorded as live. Any other
      // target prints as ordinary text.
      if (!r.link.empty() && is_safe_link(r.link)) {
        add_attr(attrs, pango_attr_foreground_new(0x0500, 0x6300, 0xC100), start, end);
        add_attr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        links.push_back({static_cast<int>(start), static_cast<int>(end), uri_escape(r.link)});
      }
    }
    // Text and attributes are set together at the end because the ranges refer to the finished
    // string. The layout holds its own reference to attrs, so dropping ours here is fine.
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
  }

  // The order matters. The footer goes onto the page being closed, then the page is shown, and
  // only then does the number advance and m_y return to the top margin.
  void new_page() {
    footer();
    cairo_show_page(m_cr);
    ++m_page;
    m_y = k_margin_top;
  }

  // Centres the page number 40 points above the paper's bottom edge. Pango widths are in
  // PANGO_SCALE units, hence the division.
  void footer() {
    auto l = layout("DejaVu Sans 8", 0, PANGO_WRAP_WORD);
    std::string n = std::to_string(m_page);
    pango_layout_set_text(l.get(), n.data(), static_cast<int>(n.size()));
    int w = 0;
    int h = 0;
    pango_layout_get_size(l.get(), &w, &h);
    cairo_set_source_rgb(m_cr, 0.53, 0.55, 0.59);
    cairo_move_to(m_cr, (k_page_w - w / static_cast<double>(PANGO_SCALE)) / 2, k_page_h - 40);
    pango_cairo_show_layout(m_cr, l.get());
  }

  void ensure_room(double height) {
    // The m_y > k_margin_top test stops a break on an already fresh page. Something taller than
    // the whole content band then simply overflows instead of producing empty pages.
    if (m_y + height > k_bottom && m_y > k_margin_top) {
      new_page();
    }
  }

  // Each link's byte range is clipped to this line's bytes; for example, a link over [10,30) on a
  // line covering [0,20) gives [10,20). The ends are converted to x positions, and a link tag is
  // emitted with an explicit rect over that piece. A link that wraps therefore gets one clickable
  // area per line.
  void link_tags(PangoLayoutLine* line, double x, double top, double height,
                 const std::vector<LinkRange>& links) {
    for (const auto& link : links) {
      int from = std::max(link.start, line->start_index);
      int to = std::min(link.end, line->start_index + line->length);
      if (from >= to) {
        continue;
      }
      int x0 = 0;
      int x1 = 0;
      pango_layout_line_index_to_x(line, from, FALSE, &x0);
      pango_layout_line_index_to_x(line, to, FALSE, &x1);
      // In right-to-left text the range's end can lie left of its start, and the rect needs a
      // positive width.
      if (x1 < x0) {
        std::swap(x0, x1);
      }
      std::string attrs = "uri='" + link.uri + "' rect=[" +
                          std::to_string(x + x0 / static_cast<double>(PANGO_SCALE)) + " " +
                          std::to_string(top) + " " +
                          std::to_string((x1 - x0) / static_cast<double>(PANGO_SCALE)) + " " +
                          std::to_string(height) + "]";
      cairo_tag_begin(m_cr, CAIRO_TAG_LINK, attrs.c_str());
      cairo_tag_end(m_cr, CAIRO_TAG_LINK);
    }
  }

  // There is one bar per enclosing quote. The innermost sits 12 points left of the text, and each
  // outer one 14 further left, matching the 14-point indent per quote. With two quotes (indent
  // 28), the bars land at x 64 and 78.
  void quote_rules(const Frame& frame, double top, double height) {
    for (int q = 0; q < frame.quotes; ++q) {
      set_rgb(m_cr, k_accent);
      cairo_rectangle(m_cr, k_margin_x + frame.indent - 12 - 14.0 * (frame.quotes - 1 - q), top,
                      2.2, height);
      cairo_fill(m_cr);
    }
  }

  // Draws a laid-out text line by line, breaking pages between lines. `marker` goes left of
  // the first line; `shade` paints a band behind every line (code blocks).
  void flow(PangoLayout* l, double x, const Frame& frame, Rgb colour,
            const std::vector<LinkRange>& links, const std::string& marker = {}, bool shade = false,
            double shade_pad = 0) {
    // Lines are placed by mapping layout y to page y: line_top = origin + top - consumed. After a
    // break, origin becomes the new page's m_y and consumed becomes that line's layout top, so the
    // line starts at the top margin. For example, with origin 700, a line at top 60 and h 14: 774
    // > 771.89, so the line moves to y 64 on the next page.
    PangoLayoutIter* it = pango_layout_get_iter(l);
    double consumed = 0;  // layout y that sits at the current page's m_y
    double origin = m_y;
    bool first = true;
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      double top = logical.y / static_cast<double>(PANGO_SCALE);
      double h = logical.height / static_cast<double>(PANGO_SCALE);
      double baseline = pango_layout_iter_get_baseline(it) / static_cast<double>(PANGO_SCALE);
      // The first line never breaks when the block already starts at the top margin, so a single
      // line taller than the page cannot force endless breaks.
      if (origin + (top - consumed) + h > k_bottom && !(first && origin <= k_margin_top)) {
        new_page();
        origin = m_y;
        consumed = top;
      }
      double line_top = origin + top - consumed;
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      if (shade) {
        set_rgb(m_cr, k_shade);
        // The band starts at the frame's left edge (x - pad) and its width works out to
        // k_content_w - indent, so it ends at the right content edge. The first line's band also
        // extends up by the pad, and the last line's band extends down by it.
        cairo_rectangle(
            m_cr, x - shade_pad, line_top - (first ? shade_pad : 0),
            k_margin_x + k_content_w - x + 2 * shade_pad - shade_pad,
            h + (first ? shade_pad : 0) + (pango_layout_iter_at_last_line(it) ? shade_pad : 0));
        cairo_fill(m_cr);
      }
      // Bars are drawn per line, so a quote that crosses a page break keeps its bars on both
      // pages.
      quote_rules(frame, line_top, h);
      // The marker is a separate unwrapped layout, right-aligned 5 points left of the text and
      // shifted so its baseline matches this line's baseline.
      if (first && !marker.empty()) {
        auto m = layout(k_body_font, 0, PANGO_WRAP_WORD);
        pango_layout_set_text(m.get(), marker.data(), static_cast<int>(marker.size()));
        int mw = 0;
        int mh = 0;
        pango_layout_get_size(m.get(), &mw, &mh);
        set_rgb(m_cr, colour);
        double m_base = pango_layout_get_baseline(m.get()) / static_cast<double>(PANGO_SCALE);
        cairo_move_to(m_cr, x - 5 - mw / static_cast<double>(PANGO_SCALE),
                      line_top + (baseline - top) - m_base);
        pango_cairo_show_layout(m_cr, m.get());
      }
      set_rgb(m_cr, colour);
      // pango_cairo_show_layout_line draws from the baseline at the current point, not from the
      // line's top.
      cairo_move_to(m_cr, x, line_top + (baseline - top));
      pango_cairo_show_layout_line(m_cr, line);
      link_tags(line, x, line_top, h, links);
      // This leaves m_y at the bottom of the last line drawn, which the next block starts from.
      m_y = line_top + h;
      first = false;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }

  // WORD_CHAR lets a word longer than the line, such as a long URL, break inside itself instead of
  // running off the page. Lines are spaced 2.5 points apart, and text inside quotes is drawn in
  // the greyer colour.
  void text_block(const Inlines& inlines, const char* font, const Frame& frame, bool bold,
                  const std::string& marker = {}) {
    double x = k_margin_x + frame.indent;
    auto l = layout(font, k_content_w - frame.indent, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_spacing(l.get(), static_cast<int>(2.5 * PANGO_SCALE));
    std::vector<LinkRange> links;
    fill(l.get(), inlines, bold, links);
    flow(l.get(), x, frame, frame.quotes ? k_quote_text : k_text, links, marker);
  }

  void block(const Block& b, const Frame& frame, const std::string& marker = {}) {
    switch (b.kind) {
      case Block::Kind::Paragraph:
        text_block(b.inlines, k_body_font, frame, false, marker);
        m_y += 7;
        return;
      case Block::Kind::Heading: {
        // Indexed by level - 1, so level must be between 1 and 6. For example, level 2 gives
        // "DejaVu Sans Bold 16" and a room check of 16·1.4 + 40 = 62.4 points.
        static const double k_sizes[] = {20, 16, 13.5, 12, 11, 10.5};
        std::string font = std::string(k_sans) + " Bold " + std::to_string(k_sizes[b.level - 1]);
        m_y += b.level <= 2 ? 12 : 8;
        // A heading is never left alone at the foot of a page.
        ensure_room(k_sizes[b.level - 1] * 1.4 + 40);
        // The outline entry is added after ensure_room and before drawing. That way its target
        // page and m_y are where the heading actually lands.
        bookmark(b);
        text_block(b.inlines, font.c_str(), frame, false, marker);
        m_y += 5;
        return;
      }
      case Block::Kind::Code: {
        const double pad = 6;
        double x = k_margin_x + frame.indent + pad;
        std::string font = std::string(k_mono) + " 9";
        // Code has no word boundaries to rely on, so it wraps at any character, inside a width
        // reduced by the padding on both sides.
        auto l = layout(font.c_str(), k_content_w - frame.indent - 2 * pad, PANGO_WRAP_CHAR);
        // An empty code block still needs one line to carry the shaded band and any list marker.
        std::string text = b.text.empty() ? " " : b.text;
        pango_layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
        m_y += pad;
        flow(l.get(), x, frame, k_text, {}, marker, true, pad);
        m_y += pad + 8;
        return;
      }
      case Block::Kind::Quote: {
        Frame inner = frame;
        // 14 points per quote, which is the spacing quote_rules assumes for its bars.
        inner.indent += 14;
        inner.quotes += 1;
        blocks(b.children, inner);
        return;
      }
      case Block::Kind::List:
        list(b, frame);
        return;
      case Block::Kind::Table:
        table(b, frame);
        return;
      case Block::Kind::Rule:
        ensure_room(14);
        set_rgb(m_cr, k_rule);
        cairo_set_line_width(m_cr, 0.6);
        cairo_move_to(m_cr, k_margin_x + frame.indent, m_y + 6);
        cairo_line_to(m_cr, k_margin_x + k_content_w, m_y + 6);
        cairo_stroke(m_cr);
        m_y += 14;
        return;
    }
  }

  // Headings become the PDF's outline, so readers can jump through a long answer.
  void bookmark(const Block& heading) {
    // The heading's text with line breaks flattened, because outline titles are single-line. A
    // heading with no text gets no entry and leaves m_outline unchanged.
    std::string name = plain_text(heading.inlines);
    std::replace(name.begin(), name.end(), '\n', ' ');
    if (name.empty()) {
      return;
    }
    int parent = CAIRO_PDF_OUTLINE_ROOT;
    // The parent is the latest entry at the nearest shallower level, or the root if there is none.
    // An H3 that directly follows an H1 therefore nests under the H1.
    for (int level = heading.level - 1; level >= 1; --level) {
      if (m_outline[level] != 0) {
        parent = m_outline[level];
        break;
      }
    }
    std::string target = "page=" + std::to_string(m_page) + " pos=[" + std::to_string(k_margin_x) +
                         " " + std::to_string(m_y) + "]";
    m_outline[heading.level] = cairo_pdf_surface_add_outline(
        cairo_get_target(m_cr), parent, name.c_str(), target.c_str(),
        heading.level <= 2 ? CAIRO_PDF_OUTLINE_FLAG_OPEN
                           : static_cast<cairo_pdf_outline_flags_t>(0));
    // Deeper levels are cleared so that a later deeper heading attaches to this heading, not to an
    // entry from an earlier section.
    for (int deeper = heading.level + 1; deeper <= 6; ++deeper) {
      m_outline[deeper] = 0;
    }
  }

  void list(const Block& b, const Frame& frame) {
    // The bullet shape cycles with nesting depth (•, ◦, ▪, then • again). Ordered lists count
    // toward the depth too.
    static const char* k_bullets[] = {"•", "◦", "▪"};
    int depth = m_list_depth++;
    Frame inner = frame;
    inner.indent += b.ordered ? 24 : 18;
    int number = b.start;
    for (const auto& item : b.items) {
      // Ordered markers count up from b.start. A list starting at 3 gives "3.", "4.", and so on.
      std::string marker = b.ordered ? std::to_string(number++) + "." : k_bullets[depth % 3];
      bool marked = false;
      for (const auto& child : item) {
        // Only the first paragraph, heading or code child carries the marker. Any other first
        // child gets the marker on a blank line of its own first.
        bool takes_marker =
            !marked && (child.kind == Block::Kind::Paragraph ||
                        child.kind == Block::Kind::Heading || child.kind == Block::Kind::Code);
        if (!marked && !takes_marker) {
          // An item that opens with a nested list still shows its own marker on a line.
          text_block({Run{" ", 0, {}}}, k_body_font, inner, false, marker);
          marked = true;
        }
        block(child, inner, takes_marker ? marker : std::string());
        if (child.kind == Block::Kind::Paragraph) {
          // Paragraphs add 7 points after themselves; subtracting 4 leaves 3 between list items.
          m_y -= 4;  // items sit closer together than paragraphs
        }
        marked = marked || takes_marker;
      }
      // An item with no children still shows its marker.
      if (!marked) {
        text_block({Run{" ", 0, {}}}, k_body_font, inner, false, marker);
      }
    }
    --m_list_depth;
    m_y += 4;
  }

  struct Cell {
    LayoutPtr layout;
    std::vector<LinkRange> links;
  };

  // Each cell is laid out to its column width minus padding on both sides. The row must have at
  // least as many cells as widths has entries, which the padded rows provide.
  std::vector<Cell> row_layouts(const std::vector<Inlines>& row, const std::vector<double>& widths,
                                bool header) {
    std::vector<Cell> cells;
    for (size_t c = 0; c < row.size(); ++c) {
      Cell cell{layout("DejaVu Serif 9.5", widths[c] - 2 * k_cell_pad, PANGO_WRAP_WORD_CHAR), {}};
      fill(cell.layout.get(), row[c], header, cell.links);
      cells.push_back(std::move(cell));
    }
    return cells;
  }

  // Every cell in a row shares the height of the tallest one, plus padding above and below.
  static double height_of(const std::vector<Cell>& cells) {
    double h = 0;
    for (const auto& c : cells) {
      int w = 0;
      int lh = 0;
      pango_layout_get_size(c.layout.get(), &w, &lh);
      h = std::max(h, lh / static_cast<double>(PANGO_SCALE));
    }
    return h + 2 * k_cell_pad;
  }

  // Draws without checking for page room, so callers must make the room first. The header fill
  // goes down before the border and the text, so it never covers them.
  void draw_row(const std::vector<Cell>& cells, const std::vector<double>& widths, double x,
                double h, bool header) {
    double cx = x;
    for (size_t c = 0; c < cells.size(); ++c) {
      if (header) {
        cairo_set_source_rgb(m_cr, 0.949, 0.949, 0.949);
        cairo_rectangle(m_cr, cx, m_y, widths[c], h);
        cairo_fill(m_cr);
      }
      set_rgb(m_cr, k_rule);
      cairo_set_line_width(m_cr, 0.6);
      cairo_rectangle(m_cr, cx, m_y, widths[c], h);
      cairo_stroke(m_cr);
      set_rgb(m_cr, k_text);
      cairo_move_to(m_cr, cx + k_cell_pad, m_y + k_cell_pad);
      pango_cairo_show_layout(m_cr, cells[c].layout.get());
      // Links inside the cell, line by line.
      if (!cells[c].links.empty()) {
        PangoLayoutIter* it = pango_layout_get_iter(cells[c].layout.get());
        do {
          PangoRectangle logical;
          pango_layout_iter_get_line_extents(it, nullptr, &logical);
          link_tags(pango_layout_iter_get_line_readonly(it), cx + k_cell_pad,
                    m_y + k_cell_pad + logical.y / static_cast<double>(PANGO_SCALE),
                    logical.height / static_cast<double>(PANGO_SCALE), cells[c].links);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
      }
      cx += widths[c];
    }
    m_y += h;
  }

  // Each column's natural width is its widest unwrapped cell plus padding, never less than min_w =
  // min(40, available / cols). If the columns fit, the leftover is split equally: natural 100 and
  // 150 in 471 gives 210.5 and 260.5. If they don't fit, each column gets min_w plus a share of
  // the rest in proportion to its natural width above min_w: natural 300 and 400 give 40 +
  // 391·260/620 ≈ 204 and 40 + 391·360/620 ≈ 267.
  std::vector<double> column_widths(const Block& b, double available) {
    size_t cols = b.rows.front().size();
    std::vector<double> natural(cols, 0);
    for (const auto& row : b.rows) {
      for (size_t c = 0; c < cols; ++c) {
        auto l = layout("DejaVu Serif 9.5", 0, PANGO_WRAP_WORD);
        std::vector<LinkRange> ignored;
        // The header row is identified by address and measured bold, as it will be drawn.
        fill(l.get(), row[c], &row == &b.rows.front(), ignored);
        int w = 0;
        int h = 0;
        pango_layout_get_size(l.get(), &w, &h);
        natural[c] = std::max(natural[c], w / static_cast<double>(PANGO_SCALE) + 2 * k_cell_pad);
      }
    }
    const double min_w = std::min(40.0, available / static_cast<double>(cols));
    double sum = 0;
    for (auto& w : natural) {
      w = std::max(w, min_w);
      sum += w;
    }
    std::vector<double> widths(cols);
    if (sum <= available) {
      for (size_t c = 0; c < cols; ++c) {
        widths[c] = natural[c] + (available - sum) / static_cast<double>(cols);
      }
      return widths;
    }
    // Too wide: every column keeps its minimum and shares the rest by its natural width.
    double spare = available - min_w * static_cast<double>(cols);
    double extra = sum - min_w * static_cast<double>(cols);
    for (size_t c = 0; c < cols; ++c) {
      widths[c] = min_w + (extra > 0 ? spare * (natural[c] - min_w) / extra : 0);
    }
    return widths;
  }

  // The header is laid out once and reused on every page. Before it is drawn, room for twice its
  // height is required, so a header is not left alone at the foot of a page.
  void table(const Block& b, const Frame& frame) {
    double x = k_margin_x + frame.indent;
    auto widths = column_widths(b, k_content_w - frame.indent);
    auto header = row_layouts(b.rows.front(), widths, true);
    double header_h = height_of(header);
    m_y += 4;
    ensure_room(header_h * 2);
    draw_row(header, widths, x, header_h, true);
    for (size_t r = 1; r < b.rows.size(); ++r) {
      auto cells = row_layouts(b.rows[r], widths, false);
      double h = height_of(cells);
      // Rows are never split. A row that doesn't fit moves whole to a new page, under a repeated
      // header.
      if (m_y + h > k_bottom) {
        // The table goes on on the next page under its header again.
        new_page();
        draw_row(header, widths, x, header_h, true);
      }
      draw_row(cells, widths, x, h, false);
    }
    m_y += 10;
  }

  static constexpr double k_cell_pad = 5;
  cairo_t* m_cr;
  PangoContext* m_context;
  double m_y;
  int m_page = 1;
  int m_list_depth = 0;
  // Indexed by heading level 1 to 6; slot 0 is unused. A value of 0 means no entry at that level
  // yet.
  int m_outline[7] = {};  // outline item of the latest heading per level
};

// Cairo's write callback. Every chunk of PDF bytes is appended to the std::string passed as the
// closure, and success is always reported.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// The surface streams into out. The writer lives in its own scope so its pango context is released
// before cr is destroyed. The drawing status is read from cr before destruction, and the surface's
// status only after finishing it, because finishing writes the rest of the file. The first failure
// found is the one reported.
Result<std::string> write_pdf(const Document& doc, std::string_view title) {
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_bytes, &out, k_page_w, k_page_h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return Error{"No se pudo crear el PDF."};
  }
  // Control characters and invalid UTF-8 are removed before the title reaches the PDF's metadata.
  std::string clean_title = clean_text(title);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, clean_title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "ruvo");
  cairo_t* cr = cairo_create(surface);
  {
    PdfWriter writer(cr);
    writer.blocks(doc.blocks, Frame{});
    writer.finish();
  }
  cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing emits the last page and the remaining PDF objects into out. Only after this, and the
  // destroy, is out complete.
  cairo_surface_finish(surface);
  cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS) {
    return Error{std::string("No se pudo escribir el PDF: ") +
                 cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished)};
  }
  return out;
}

}  // namespace ruvo::server::documents
