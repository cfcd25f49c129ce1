// Word writer: a hand-assembled WordprocessingML package. Every paragraph names a style from
// styles.xml so the document stays editable with the office suite's own style tools.
#include <algorithm>
#include <string>
#include <vector>

#include "documents/writers.h"
#include "documents/zip_memory.h"

namespace ruvo::server::documents {

namespace {

// XML declaration put at the start of every part in the package.
constexpr const char* k_xml_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Declares both prefixes on each root that uses it; the r prefix is needed by the r:id attribute
// on hyperlinks.
constexpr const char* k_w_ns =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
// Base URI that each relationship Type extends with a suffix such as "/styles" or "/hyperlink".
constexpr const char* k_rel_ns =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Text width of an A4 page with 2.5 cm margins, in twentieths of a point.
constexpr int k_text_width = 9070;
// Indent per list level in twentieths of a point. Level d sits at 720 * (d + 1): level 0 at 720
// and level 1 at 1440.
constexpr int k_list_indent = 720;

// Runs clean_text before escaping, so bytes XML refuses are already gone. Apostrophes are left as
// they are because every attribute written here uses double quotes.
std::string xml_escape(std::string_view raw) {
  std::string in = clean_text(raw);
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Text with its tabs and line breaks as Word elements, inside one run.
std::string run_text(std::string_view text) {
  std::string out;
  std::string chunk;
  // An empty chunk emits nothing, so back-to-back breaks or tabs produce no empty w:t elements.
  auto flush = [&] {
    if (!chunk.empty()) {
      out += "<w:t xml:space=\"preserve\">" + xml_escape(chunk) + "</w:t>";
      chunk.clear();
    }
  };
  for (char c : text) {
    if (c == '\n') {
      flush();
      out += "<w:br/>";
    } else if (c == '\t') {
      flush();
      out += "<w:tab/>";
    } else if (c != '\r') {
      chunk += c;
    }
  }
  flush();
  return out;
}

// Block context passed down by value. Each nested call can change it without affecting its caller.
struct Where {
  int depth = -1;  // list nesting; -1 outside lists
  // Set inside a block quote; it selects the Quote paragraph style.
  bool quote = false;
  int num_id = 0;  // set for the first paragraph of a list item only
};

// Turns parsed blocks into the body XML. Along the way it records hyperlink targets and list
// numbering instances, which write_docx later turns into the relationships and numbering parts.
// Those three vectors are read only after blocks() returns.
class DocxBuilder {
 public:
  std::string body;
  // rId1 and rId2 are taken by styles and numbering, so hyperlinks start at rId3.
  std::vector<std::string> link_targets;    // rId(3 + i)
  std::vector<std::pair<bool, int>> lists;  // numId(1 + i): ordered?, start; depth below
  // Runs parallel to lists: entry i is the level at which list i's items sit. numbering_xml uses
  // it to pick the level whose start number is overridden.
  std::vector<int> list_depths;

  // num_id is cleared after the first block, so only an item's first paragraph carries the list
  // marker. Later blocks of the item become indented continuations. Because where is a copy, the
  // caller's value is untouched.
  void blocks(const Blocks& bs, Where where) {
    for (const auto& b : bs) {
      block(b, where);
      where.num_id = 0;
    }
  }

 private:
  // Children are written in the order the WordprocessingML schema requires: pStyle, then numPr,
  // then the extra (a pBdr), then ind. Reordering them can make the file invalid.
  std::string paragraph_props(const char* style, const Where& where, const char* extra = "") {
    std::string p = "<w:pPr>";
    if (style) {
      p += std::string("<w:pStyle w:val=\"") + style + "\"/>";
    }
    if (where.num_id != 0) {
      p += "<w:numPr><w:ilvl w:val=\"" + std::to_string(where.depth) + "\"/><w:numId w:val=\"" +
           std::to_string(where.num_id) + "\"/></w:numPr>";
    }
    p += extra;
    // A continuation paragraph inside a list item gets the same left indent as its level's text,
    // so it lines up under the item. Example: depth 0 gives 720, which matches the level-0
    // numbering indent.
    if (where.depth >= 0 && where.num_id == 0) {
      p += "<w:ind w:left=\"" + std::to_string(k_list_indent * (where.depth + 1)) + "\"/>";
    }
    p += "</w:pPr>";
    return p;
  }

  // Splits the inlines into groups of consecutive runs with the same link. Each live group is
  // wrapped in one w:hyperlink, and each run's marks become run properties. force_bold bolds every
  // run and is used for table header cells.
  std::string runs(const Inlines& inlines, bool force_bold = false) {
    std::string out;
    size_t i = 0;
    while (i < inlines.size()) {
      const std::string& link = inlines[i].link;
      size_t j = i;
      // Grouping compares link strings, so adjacent unlinked runs, whose links are empty, also
      // form a single group.
      while (j < inlines.size() && inlines[j].link == link) {
        ++j;
      }
      // A link that fails is_safe_link is written as plain text, with no relationship and no
      // hyperlink style.
      bool live = !link.empty() && is_safe_link(link);
      if (live) {
        // The id is computed after the push, so the first link gets rId3. This matches the 3 + i
        // numbering in write_docx. Every linked group gets its own relationship, even when the URL
        // repeats.
        link_targets.push_back(uri_escape(link));
        out += "<w:hyperlink r:id=\"rId" + std::to_string(2 + link_targets.size()) +
               "\" w:history=\"1\">";
      }
      for (size_t k = i; k < j; ++k) {
        const Run& r = inlines[k];
        std::string props;
        // A run can take only one character style, so Hyperlink wins over CodeChar. Code inside a
        // link gets its monospace font set directly instead.
        if (live) {
          props += "<w:rStyle w:val=\"Hyperlink\"/>";
        } else if (r.marks & k_code) {
          props += "<w:rStyle w:val=\"CodeChar\"/>";
        }
        if (live && (r.marks & k_code)) {
          props += "<w:rFonts w:ascii=\"DejaVu Sans Mono\" w:hAnsi=\"DejaVu Sans Mono\"/>";
        }
        if ((r.marks & k_bold) || force_bold) {
          props += "<w:b/>";
        }
        if (r.marks & k_italic) {
          props += "<w:i/>";
        }
        if (r.marks & k_strike) {
          props += "<w:strike/>";
        }
        out += "<w:r>";
        if (!props.empty()) {
          out += "<w:rPr>" + props + "</w:rPr>";
        }
        out += run_text(r.text) + "</w:r>";
      }
      if (live) {
        out += "</w:hyperlink>";
      }
      i = j;
    }
    return out;
  }

  void block(const Block& b, const Where& where) {
    switch (b.kind) {
      case Block::Kind::Paragraph:
        // Quote takes precedence over ListParagraph, so a list inside a quote still uses the Quote
        // style while carrying its numbering.
        body += "<w:p>" +
                paragraph_props(where.quote        ? "Quote"
                                : where.depth >= 0 ? "ListParagraph"
                                                   : nullptr,
                                where) +
                runs(b.inlines) + "</w:p>";
        return;
      case Block::Kind::Heading: {
        // The parser clamps levels to 1–6, so the id is always one of Heading1 to Heading6, all
        // defined in styles_xml.
        std::string style = "Heading" + std::to_string(b.level);
        body += "<w:p>" + paragraph_props(style.c_str(), where) + runs(b.inlines) + "</w:p>";
        return;
      }
      case Block::Kind::Code:
        // The whole code block becomes one paragraph. run_text turns its newlines into w:br, so
        // line breaks stay inside the Code style's single shaded block.
        body +=
            "<w:p>" + paragraph_props("Code", where) + "<w:r>" + run_text(b.text) + "</w:r></w:p>";
        return;
      // A quote adds no element of its own. Its children inherit the quote flag and the current
      // list depth.
      case Block::Kind::Quote: {
        Where inner = where;
        inner.quote = true;
        blocks(b.children, inner);
        return;
      }
      case Block::Kind::List:
        list(b, where);
        return;
      case Block::Kind::Table:
        // The context is not passed on, so a table inside a list or quote gets neither the indent
        // nor the quote style.
        table(b);
        return;
      case Block::Kind::Rule:
        // A thematic break is an empty paragraph with a grey bottom border.
        body += "<w:p>" +
                paragraph_props(nullptr, where,
                                "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" "
                                "w:color=\"BFBFBF\"/></w:pBdr>") +
                "</w:p>";
        return;
    }
  }

  // The depth is capped at 8 because numbering defines levels 0 to 8 only.
  void list(const Block& b, const Where& where) {
    int depth = std::min(where.depth + 1, 8);
    // Each list gets its own numbering instance, so an ordered list starts at its own number
    // instead of continuing the previous one.
    lists.emplace_back(b.ordered, b.start);
    list_depths.push_back(depth);
    // The 1-based numbering id equals lists.size() after the push. It matches the numId i + 1 that
    // numbering_xml writes.
    int num_id = static_cast<int>(lists.size());
    for (const auto& item : b.items) {
      // A fresh Where per item keeps the quote flag and the depth. It resets num_id so each item
      // starts with its marker.
      Where w;
      w.depth = depth;
      w.quote = where.quote;
      w.num_id = num_id;
      if (item.empty() || item.front().kind != Block::Kind::Paragraph) {
        // An item that opens with a list or a code block still shows its marker.
        body += "<w:p>" + paragraph_props("ListParagraph", w) + "</w:p>";
        // The marker stays alone on the empty paragraph, and the item's blocks follow as
        // unnumbered, indented continuations.
        w.num_id = 0;
      }
      blocks(item, w);
    }
  }

  // Uses the first row's size as the column count. This relies on the parser dropping empty tables
  // and padding every row to the widest one. Otherwise front() or the division below would fail.
  void table(const Block& b) {
    size_t cols = b.rows.front().size();
    // Integer division splits the text width evenly. Example: 3 columns gives 9070 / 3 = 3023
    // each, so the table is 9069 wide.
    int col_width = k_text_width / static_cast<int>(cols);
    body += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"" +
            std::to_string(col_width * static_cast<int>(cols)) +
            "\" w:type=\"dxa\"/><w:tblBorders>"
            "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A6A6A6\"/>"
            "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A6A6A6\"/>"
            "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A6A6A6\"/>"
            "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A6A6A6\"/>"
            "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A6A6A6\"/>"
            "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"A6A6A6\"/>"
            "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"0420\" "
            "w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"0\" w:lastColumn=\"0\" "
            "w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
    for (size_t c = 0; c < cols; ++c) {
      body += "<w:gridCol w:w=\"" + std::to_string(col_width) + "\"/>";
    }
    body += "</w:tblGrid>";
    for (size_t r = 0; r < b.rows.size(); ++r) {
      // The first row is the header: bold through force_bold, shaded, and marked to repeat.
      bool header = r == 0;
      body += "<w:tr>";
      if (header) {
        // Repeated at the top of every page the table runs onto.
        body += "<w:trPr><w:tblHeader/></w:trPr>";
      }
      for (const auto& cell : b.rows[r]) {
        body += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(col_width) + "\" w:type=\"dxa\"/>";
        if (header) {
          body += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>";
        }
        body += "</w:tcPr><w:p><w:pPr><w:spacing w:before=\"40\" w:after=\"40\"/></w:pPr>" +
                runs(cell, header) + "</w:p></w:tc>";
      }
      body += "</w:tr>";
    }
    // An empty paragraph after every table keeps two consecutive tables from running together.
    body += "</w:tbl><w:p/>";
  }
};

// Fixed styles part that defines every style id the body names, plus the defaults. Body text is 11
// pt, because w:sz counts half-points, with 6 pt after each paragraph.
std::string styles_xml() {
  std::string s = std::string(k_xml_head) + "<w:styles " + k_w_ns + ">";
  s += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" "
       "w:eastAsia=\"Noto Sans CJK SC\" w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs "
       "w:val=\"22\"/><w:lang w:val=\"es-ES\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
       "<w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
       "</w:docDefaults>"
       "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
       "w:val=\"Normal\"/><w:qFormat/></w:style>"
       "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name "
       "w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/></w:style>";
  // Heading sizes in half-points: level 1 is 18 pt and level 4 is 12 pt. Levels 5 and 6 match body
  // size and stand out only by bold and the heading font.
  static const int k_sizes[] = {36, 30, 26, 24, 22, 22};
  for (int level = 1; level <= 6; ++level) {
    std::string id = "Heading" + std::to_string(level);
    // The lowercase name "heading N" and outlineLvl N-1 let the office suite treat these as its
    // built-in heading levels.
    s += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"heading " +
         std::to_string(level) +
         "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority "
         "w:val=\"9\"/><w:qFormat/><w:pPr><w:keepNext/><w:keepLines/><w:spacing "
         "w:before=\"240\" w:after=\"80\"/><w:outlineLvl w:val=\"" +
         std::to_string(level - 1) +
         "\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"Calibri Light\" w:hAnsi=\"Calibri Light\"/>"
         "<w:b/><w:color w:val=\"1F2937\"/><w:sz w:val=\"" +
         std::to_string(k_sizes[level - 1]) + "\"/><w:szCs w:val=\"" +
         std::to_string(k_sizes[level - 1]) + "\"/></w:rPr></w:style>";
  }
  // Code is the paragraph style for code blocks and CodeChar the character style for inline code.
  // Both are shaded with the same fill.
  s += "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"Code\"><w:name "
       "w:val=\"Code\"/><w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:shd w:val=\"clear\" "
       "w:color=\"auto\" w:fill=\"F4F4F5\"/><w:spacing w:before=\"60\" w:after=\"120\" "
       "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"DejaVu Sans Mono\" "
       "w:hAnsi=\"DejaVu Sans Mono\" w:cs=\"DejaVu Sans Mono\"/><w:sz w:val=\"19\"/></w:rPr>"
       "</w:style>"
       "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"CodeChar\"><w:name "
       "w:val=\"Code Char\"/><w:basedOn w:val=\"DefaultParagraphFont\"/><w:rPr><w:rFonts "
       "w:ascii=\"DejaVu Sans Mono\" w:hAnsi=\"DejaVu Sans Mono\" w:cs=\"DejaVu Sans Mono\"/>"
       "<w:sz w:val=\"20\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F4F4F5\"/></w:rPr>"
       "</w:style>"
       "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
       "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/>"
       "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn "
       "w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"29\"/><w:qFormat/>"
       "<w:pPr><w:pBdr><w:left w:val=\"single\" w:sz=\"18\" w:space=\"8\" w:color=\"9957FE\"/>"
       "</w:pBdr><w:ind w:left=\"360\"/></w:pPr><w:rPr><w:color w:val=\"555555\"/></w:rPr>"
       "</w:style>"
       "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List "
       "Paragraph\"/><w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"34\"/><w:qFormat/>"
       "<w:pPr><w:spacing w:after=\"60\"/><w:contextualSpacing/></w:pPr></w:style>"
       "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal "
       "Table\"/><w:uiPriority w:val=\"99\"/><w:semiHidden/><w:tblPr><w:tblInd w:w=\"0\" "
       "w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" "
       "w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" "
       "w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
       "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/>"
       "<w:basedOn w:val=\"TableNormal\"/><w:uiPriority w:val=\"39\"/><w:pPr><w:spacing "
       "w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:tblPr><w:tblBorders><w:top "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" "
       "w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:bottom w:val=\"single\" w:sz=\"4\" "
       "w:space=\"0\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
       "w:color=\"auto\"/><w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
       "w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
       "w:color=\"auto\"/></w:tblBorders></w:tblPr></w:style>";
  s += "</w:styles>";
  return s;
}

// Writes two abstract definitions with nine levels each: id 0 for bullets and id 1 for decimal
// numbering. Then one w:num per list points to one of them. Separate instances let each ordered
// list restart at its own start value.
std::string numbering_xml(const std::vector<std::pair<bool, int>>& lists,
                          const std::vector<int>& depths) {
  // Bullet glyphs repeat every three levels: level 3 uses the same glyph as level 0.
  static const char* k_bullets[] = {"•", "◦", "▪"};
  std::string s = std::string(k_xml_head) + "<w:numbering " + k_w_ns + ">";
  for (int abstract = 0; abstract < 2; ++abstract) {
    bool ordered = abstract == 1;
    s += "<w:abstractNum w:abstractNumId=\"" + std::to_string(abstract) +
         "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
    for (int lvl = 0; lvl < 9; ++lvl) {
      s += "<w:lvl w:ilvl=\"" + std::to_string(lvl) +
           "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" +
           (ordered ? std::string("decimal") : std::string("bullet")) + "\"/><w:lvlText w:val=\"" +
           (ordered ? "%" + std::to_string(lvl + 1) + "." : std::string(k_bullets[lvl % 3])) +
           "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
           std::to_string(k_list_indent * (lvl + 1)) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    }
    s += "</w:abstractNum>";
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    auto [ordered, start] = lists[i];
    s += "<w:num w:numId=\"" + std::to_string(i + 1) + "\"><w:abstractNumId w:val=\"" +
         (ordered ? "1" : "0") + "\"/>";
    // Only the list's own level is overridden, so deeper levels of that instance start at 1. A
    // negative start is clamped to 0, and bullet lists ignore start.
    if (ordered) {
      s += "<w:lvlOverride w:ilvl=\"" + std::to_string(depths[i]) + "\"><w:startOverride w:val=\"" +
           std::to_string(std::max(0, start)) + "\"/></w:lvlOverride>";
    }
    s += "</w:num>";
  }
  s += "</w:numbering>";
  return s;
}

}  // namespace

// Builds the body first, because the link and list tables it fills decide the relationships and
// numbering parts. It then assembles the eight package parts and zips them in memory. The zip
// call's Result is returned as it is.
Result<std::string> write_docx(const Document& doc, std::string_view title) {
  DocxBuilder b;
  b.blocks(doc.blocks, Where{});
  // A document with no blocks still gets one empty paragraph, so the body never holds just the
  // section properties.
  if (b.body.empty()) {
    b.body = "<w:p/>";
  }
  // A4 in twentieths of a point with 1418 margins on each side: 11906 - 2 * 1418 = 9070, the
  // k_text_width used for tables.
  std::string document = std::string(k_xml_head) + "<w:document " + k_w_ns + "><w:body>" + b.body +
                         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1418\" "
                         "w:right=\"1418\" w:bottom=\"1418\" w:left=\"1418\" w:header=\"709\" "
                         "w:footer=\"709\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";

  // The styles and numbering relationships take the fixed ids rId1 and rId2 that the hyperlink ids
  // count on.
  std::string doc_rels = std::string(k_xml_head) +
                         "<Relationships "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"" +
                         k_rel_ns +
                         "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                         k_rel_ns + "/numbering\" Target=\"numbering.xml\"/>";
  for (size_t i = 0; i < b.link_targets.size(); ++i) {
    // Targets are already percent-encoded by uri_escape. XML escaping is still needed for
    // characters such as '&' that uri_escape keeps.
    doc_rels += "<Relationship Id=\"rId" + std::to_string(3 + i) + "\" Type=\"" + k_rel_ns +
                "/hyperlink\" Target=\"" + xml_escape(b.link_targets[i]) +
                "\" TargetMode=\"External\"/>";
  }
  doc_rels += "</Relationships>";

  // Every part added to the zip below needs an entry here, through a Default extension or an
  // Override.
  std::string content_types =
      std::string(k_xml_head) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/word/numbering.xml\" "
      "ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "</Types>";

  std::string package_rels =
      std::string(k_xml_head) +
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      k_rel_ns +
      "/officeDocument\" Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
      "core-properties\" Target=\"docProps/core.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" +
      k_rel_ns + "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";

  // The title passes through xml_escape, so markup characters in it stay literal text.
  std::string core =
      std::string(k_xml_head) +
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>" +
      xml_escape(title) + "</dc:title><dc:creator>ruvo</dc:creator></cp:coreProperties>";
  std::string app =
      std::string(k_xml_head) +
      "<Properties "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
      "<Application>ruvo</Application></Properties>";

  // [Content_Types].xml is placed first among the entries.
  return zip_in_memory({
      {"[Content_Types].xml", content_types},
      {"_rels/.rels", package_rels},
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels", doc_rels},
      {"word/styles.xml", styles_xml()},
      {"word/numbering.xml", numbering_xml(b.lists, b.list_depths)},
      {"docProps/core.xml", core},
      {"docProps/app.xml", app},
  });
}

}  // namespace ruvo::server::documents
