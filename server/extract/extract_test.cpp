/*
 * Exercises extract with fixtures built at run time: cairo draws PDFs, libzip assembles ZIP
 * packages in memory, and libxlsxwriter writes a real workbook. The qpdf and pdftotext tools, run
 * in a temporary directory, supply a locked PDF and reference text. Table-driven cases pair a file
 * name and its bytes with either the expected sections or the expected Failure; the table of bad
 * files uses lowered Limits so that fixtures of a few hundred kilobytes cross the caps. The last
 * tests run the built extractor on standard input to check its output, its exit status and its
 * refusal to write files, and round-trip the section framing.
 */
#include "extract/extract.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ruvo::server::extract {

// gtest finds these overloads by argument-dependent lookup, which is why they sit in the namespace
// of Section and Failure; failure messages then print them readably.
void PrintTo(const Section& s, std::ostream* os) { *os << "[" << s.label << "] " << s.text; }
void PrintTo(Failure f, std::ostream* os) { *os << "failure " << static_cast<int>(f); }

namespace {

namespace fs = std::filesystem;

// --- fixtures, all made in memory at test time ---------------------------------------------

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  // This is cairo's write callback: the closure is the std::string that make_pdf passes in, and
  // each chunk is appended in the order cairo produces it.
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PDF with one page per entry; each page's lines are drawn as real text.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::string out;
  // The page size is given in points. Lines start at y = 60 and move down 16 points each, so 30
  // lines end at y = 524, well inside the page.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  for (const auto& lines : pages) {
    double y = 60;
    for (const auto& line : lines) {
      cairo_move_to(cr, 50, y);
      cairo_show_text(cr, line.c_str());
      y += 16;
    }
    if (lines.empty()) {
      cairo_rectangle(cr, 100, 100, 200, 200);  // a "scanned" page: drawing, no text
      cairo_fill(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing flushes the remaining PDF bytes through the callback, so out is complete only after
  // this call.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

struct Entry {
  std::string name;
  std::string data;
  bool encrypted = false;
};

// A ZIP archive of the entries, deflated, built in memory with libzip.
std::string make_zip(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Keeping the buffer source stops zip_close from freeing it, so the finished archive can be read
  // back out of it afterwards.
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    // With freep set to 0 the source refers to e.data without taking it over; the entries stay
    // alive until zip_close, which reads them.
    zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t i = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << zip_strerror(za);
    if (e.encrypted) {
      // The entry is encrypted with AES-256, and extract is expected to answer encrypted_entry
      // rather than read it.
      EXPECT_EQ(zip_file_set_encryption(za, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "pw"), 0);
    }
  }
  EXPECT_EQ(zip_close(za), 0);
  std::string out;
  // After zip_close the buffer holds the whole archive, which is copied into out in 64 KiB reads.
  zip_source_open(buffer);
  char buf[1 << 16];
  zip_int64_t n;
  while ((n = zip_source_read(buffer, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&err);
  return out;
}

const std::string k_w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Builds a minimal docx from a stub content-types part and word/document.xml with the body wrapped
// in the WordprocessingML namespace.
std::string docx_with(const std::string& body) {
  return make_zip({{"[Content_Types].xml", "<Types/>"},
                   {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " +
                                             k_w + "><w:body>" + body + "</w:body></w:document>"}});
}

const std::string k_s = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
const std::string k_r =
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A workbook whose sheets are listed in `order`; each sheet's XML is given whole.
std::string xlsx_with(const std::vector<std::pair<std::string, std::string>>& sheets,
                      const std::string& shared, const std::string& styles) {
  std::string book = "<workbook " + k_s + " " + k_r + "><sheets>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<Entry> entries = {{"[Content_Types].xml", "<Types/>"}};
  // Files are numbered against the workbook order so that only the workbook decides it.
  for (size_t i = 0; i < sheets.size(); ++i) {
    // For two sheets "Ventas" and "Notas", the first becomes sheet2.xml under rId7 and the second
    // sheet1.xml under rId8; neither file numbers nor ids line up with position, so any other
    // order in the result exposes a reader that ignores the workbook.
    std::string file = "sheet" + std::to_string(sheets.size() - i) + ".xml";
    book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) +
            "\" r:id=\"rId" + std::to_string(i + 7) + "\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(i + 7) + "\" Target=\"worksheets/" + file +
            "\"/>";
    entries.push_back({"xl/worksheets/" + file, "<worksheet " + k_s + "><sheetData>" +
                                                    sheets[i].second + "</sheetData></worksheet>"});
  }
  entries.push_back({"xl/workbook.xml", book + "</sheets></workbook>"});
  entries.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  // Shared strings and styles are optional parts and are left out when empty.
  if (!shared.empty()) {
    entries.push_back({"xl/sharedStrings.xml", "<sst " + k_s + ">" + shared + "</sst>"});
  }
  if (!styles.empty()) {
    entries.push_back({"xl/styles.xml", "<styleSheet " + k_s + ">" + styles + "</styleSheet>"});
  }
  return make_zip(entries);
}

struct TempDir {
  fs::path path;
  // Each instance makes a unique directory under /tmp and removes it with its contents when it
  // goes out of scope.
  TempDir() {
    char tmpl[] = "/tmp/ruvo-extract-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& p, const std::string& data) {
  // The temporary stream flushes and closes at the end of the statement, before the file is used.
  std::ofstream(p, std::ios::binary) << data;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a command line of fixed words (test-made paths only); its exit status.
int run(const std::string& command) { return WEXITSTATUS(std::system(command.c_str())); }

// Splitting on whitespace lets PDF comparisons ignore how lines and spaces were laid out.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

// --- good files -------------------------------------------------------------------------

TEST(Extract, GoodFilesGiveTheirTextAndLabels) {
  // This fixture combines tab stops in paragraph properties, a run tab, a table with a
  // two-paragraph cell and an empty cell, a tracked deletion and insertion, and a text box given
  // in both Choice and Fallback.
  std::string docx = docx_with(
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t>Informe</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Nombre</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\">Valor final"
      "</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a1</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>b1</w:t></w:r></w:p><w:p><w:r><w:t>más</w:t></w:r></w:p></w:tc></w:tr>"
      "<w:tr><w:tc><w:p><w:r><w:t>a2</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Texto </w:t></w:r>"
      "<w:del w:id=\"1\" w:author=\"x\"><w:r><w:delText>borrado </w:delText></w:r></w:del>"
      "<w:ins w:id=\"2\" w:author=\"x\"><w:r><w:t>añadido</w:t></w:r></w:ins></w:p>"
      "<w:p><w:r><mc:AlternateContent "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:Choice>"
      "<w:txbxContent><w:p><w:r><w:t>Recuadro</w:t></w:r></w:p></w:txbxContent></mc:Choice>"
      "<mc:Fallback><w:txbxContent><w:p><w:r><w:t>Recuadro</w:t></w:r></w:p></w:txbxContent>"
      "</mc:Fallback></mc:AlternateContent></w:r></w:p>");
  std::string xlsx = xlsx_with(
      {{"Ventas",
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>en línea"
        "</t></is></c><c r=\"C1\" t=\"b\"><v>1</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000</v></c><c r=\"B2\"><f>1+1</f><v>2</v></c>"
        "<c r=\"C2\" t=\"str\"><f>A1&amp;\"!\"</f><v>Peña!</v></c><c r=\"D2\" s=\"2\"><v>45000.5"
        "</v></c></row>"},
       {"Notas",
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
        "</row>"}},
      "<si><t>Peña</t></si><si><r><t>rica </t></r><r><t>rich</t></r><rPh><t>ふりがな</t></rPh>"
      "</si>",
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>");
  struct Case {
    std::string name;
    std::string data;
    std::vector<Section> want;
  };
  const std::string csv = "Nombre;Apellido\r\nAna;Peña\r\n";
  const std::string csv_plain = "Nombre;Apellido\nAna;Peña\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("Nombre;Apellido\r\nAna;Pe")) {
    utf16 += c;
    utf16 += '\0';
  }
  // The loop gave each ASCII character a zero high byte. These twelve bytes add "ñ" as F1 00, then
  // "a", ";", the surrogate pair 3D D8 00 DE and "\n"; the explicit length keeps the embedded zero
  // bytes that would end a plain literal.
  utf16 += std::string("\xF1\0a\0;\0\x3D\xD8\x00\xDE\n\0", 12);  // ña;😀\n
  // Expected docx text: a run tab gives "\t" but tab stops add nothing, cells are tab-joined with
  // a cell's paragraphs space-joined ("b1 más"), deleted text is dropped, and the text box appears
  // once. Workbook cells read 45000 under format 14 as 2023-03-15, 45000.5 under the custom format
  // as "2023-03-15 12:00", formulas as their cached values, booleans as TRUE/FALSE, and rich text
  // without its phonetic run. "\xF1" "a" is split so the hex escape cannot take in the "a".
  const Case cases[] = {
      {"docs/Informe.DOCX",
       docx,
       {{"", "Informe\nNombre\tValor final\na1\tb1 más\na2\nTexto añadido\nRecuadro\n\n"}}},
      {"libro.xlsx",
       xlsx,
       {{"Ventas", "Peña\ten línea\tTRUE\n2023-03-15\t2\tPeña!\t2023-03-15 12:00\n"},
        {"Notas", "rica rich\tFALSE\n"}}},
      {"bom.csv", "\xEF\xBB\xBF" + csv, {{"", csv_plain}}},
      {"utf16.csv", utf16, {{"", csv_plain.substr(0, csv_plain.size() - 1) + ";😀\n"}}},
      {"ansi.csv",
       "Nombre;Apellido\r\nAna;Pe\xF1"
       "a \x80\r\n",
       {{"", "Nombre;Apellido\nAna;Peña €\n"}}},
      {"notes.md", "# Título\n\nTexto.", {{"", "# Título\n\nTexto."}}},
  };
  for (const auto& c : cases) {
    // Uses the default Limits; the name must agree with what the content shows.
    Extracted got = extract(c.name, c.data);
    EXPECT_EQ(got.failure, Failure::none) << c.name;
    EXPECT_EQ(got.sections, c.want) << c.name;
  }
}

TEST(Extract, WorkbookFromASpreadsheetWriterReadsAsShown) {
  TempDir dir;
  std::string path = (dir.path / "libro.xlsx").string();
  // Output from a real writer must read the same way: the cell with a "dd/mm/yyyy" format comes
  // out as an ISO date and the formula A2*2 as its stored 6.5.
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_format* date = workbook_add_format(book);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_worksheet* summary = workbook_add_worksheet(book, "Resumen");
  lxw_worksheet* data = workbook_add_worksheet(book, "Datos 2024");
  worksheet_write_string(summary, 0, 0, "Cliente", nullptr);
  worksheet_write_string(summary, 0, 1, "Peña", nullptr);
  worksheet_write_number(summary, 1, 0, 3.25, nullptr);
  worksheet_write_boolean(summary, 1, 1, 1, nullptr);
  worksheet_write_formula_num(summary, 1, 2, "=A2*2", nullptr, 6.5);
  lxw_datetime when = {2024, 2, 29, 0, 0, 0};
  worksheet_write_datetime(data, 0, 0, &when, date);
  worksheet_write_string(data, 0, 1, "Peña", nullptr);
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  Extracted got = extract("libro.xlsx", read_file(path));
  ASSERT_EQ(got.failure, Failure::none);
  EXPECT_EQ(got.sections, (std::vector<Section>{{"Resumen", "Cliente\tPeña\n3.25\tTRUE\t6.5\n"},
                                                {"Datos 2024", "2024-02-29\tPeña\n"}}));
}

TEST(Extract, PdfIsReadByPage) {
  // Each page becomes one section labelled by its number; comparing word lists keeps the check
  // independent of poppler's spacing.
  std::string pdf = make_pdf({{"El murciélago vuela de noche."}, {"Segunda página, sin más."}});
  Extracted got = extract("cuevas.pdf", pdf);
  ASSERT_EQ(got.failure, Failure::none);
  ASSERT_EQ(got.sections.size(), 2u);
  EXPECT_EQ(got.sections[0].label, "p. 1");
  EXPECT_EQ(words_of(got.sections[0].text),
            (std::vector<std::string>{"El", "murciélago", "vuela", "de", "noche."}));
  EXPECT_EQ(got.sections[1].label, "p. 2");
  EXPECT_EQ(words_of(got.sections[1].text),
            (std::vector<std::string>{"Segunda", "página,", "sin", "más."}));
}

TEST(Extract, PdfWordsEqualPdftotext) {
  std::vector<std::vector<std::string>> pages;
  // Five pages of 30 lines mix accents, inverted question marks, guillemets, a decimal comma, the
  // euro sign and an em dash.
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 30; ++l) {
      lines.push_back("Página " + std::to_string(p + 1) + " línea " + std::to_string(l) +
                      ": año, niño, ¿qué? «cita» 3,5 € — fin");
    }
    pages.push_back(lines);
  }
  TempDir dir;
  std::string pdf = make_pdf(pages);
  write_file(dir.path / "in.pdf", pdf);
  ASSERT_EQ(run("pdftotext -enc UTF-8 " + (dir.path / "in.pdf").string() + " " +
                (dir.path / "out.txt").string()),
            0);
  Extracted got = extract("in.pdf", pdf);
  ASSERT_EQ(got.failure, Failure::none);
  std::string ours;
  for (const auto& s : got.sections) {
    // A newline between sections keeps the last word of one page from running into the first word
    // of the next.
    ours += s.text + "\n";
  }
  EXPECT_EQ(words_of(ours), words_of(read_file(dir.path / "out.txt")));
}

// --- hostile and unusable files ----------------------------------------------------------

TEST(Extract, BadFilesGiveTheirFailure) {
  TempDir dir;
  std::string pdf = make_pdf({{"Contenido secreto del informe."}});
  write_file(dir.path / "plain.pdf", pdf);
  // qpdf writes a copy of the plain PDF with 256-bit encryption, and extract must answer password
  // for it.
  ASSERT_EQ(run("qpdf --encrypt user owner 256 -- " + (dir.path / "plain.pdf").string() + " " +
                (dir.path / "locked.pdf").string()),
            0);
  std::string locked = read_file(dir.path / "locked.pdf");

  // Each &lol2; expands to eight &lol;, and the expected answer is doctype: the declaration is
  // refused before any expansion happens.
  std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
      "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]><w:document " +
      k_w + "><w:body><w:p><w:r><w:t>&lol2;</w:t></w:r></w:p></w:body></w:document>";
  // The declaration far into the part, past the first reads, as a parser would meet it.
  std::string late_doctype = "<?xml version=\"1.0\"?><!--" + std::string(70000, 'x') +
                             "--><!DOCTYPE d SYSTEM \"http://example.invalid/d.dtd\"><w:document " +
                             k_w + "/>";
  std::string many_paragraphs;
  // 40000 empty paragraphs of 6 bytes make 240000 inflated bytes in one part, past max_part
  // 200000.
  for (int i = 0; i < 40000; ++i) {
    many_paragraphs += "<w:p/>";
  }
  // Nine entries in all, against max_entries 6.
  std::vector<Entry> many_entries = {{"word/document.xml", "<w:document " + k_w + "/>"}};
  for (int i = 0; i < 8; ++i) {
    many_entries.push_back({"e" + std::to_string(i), "x"});
  }
  std::string big_sheet;
  // Each row is 53 bytes, so a sheet is 159000 bytes, under max_part. The two sheets with their
  // wrappers pass max_inflated 300000.
  for (int i = 0; i < 3000; ++i) {
    big_sheet += "<row><c t=\"inlineStr\"><is><t>celda</t></is></c></row>";
  }
  // 150000 bytes is under max_input 200000 but over max_text 100000, so the text cap trips rather
  // than the input cap.
  std::string long_text(150000, 'a');
  std::string nested_open;
  std::string nested_close;
  // 5000 nested w:sdt elements, for which malformed is expected.
  for (int i = 0; i < 5000; ++i) {
    nested_open += "<w:sdt>";
    nested_close += "</w:sdt>";
  }

  Limits small;
  small.max_input = 200000;
  small.max_text = 100000;
  small.max_entries = 6;
  small.max_part = 200000;
  small.max_inflated = 300000;

  struct Case {
    std::string label;
    std::string name;
    std::string data;
    Failure want;
  };
  // Some cases need explaining. "broken utf-16" is a lone low surrogate DC00. "cut-off pdf" loses
  // its last 1100 bytes, taking "%%EOF" out of the final 1024. "broken pdf" passes that check but
  // cannot be opened and has no /Encrypt, so it is malformed. The compound-file signature followed
  // by zeros under a docx name gives password.
  const Case cases[] = {
      {"over the size", "a.txt", std::string(small.max_input + 1, 'a'), Failure::too_large},
      {"empty", "a.pdf", "", Failure::empty},
      {"unsupported kind", "setup.exe", "MZ\x90", Failure::unsupported},
      {"no extension", "README", "hola", Failure::unsupported},
      {"pdf name, text content", "x.pdf", "hola, no soy un PDF", Failure::name_mismatch},
      {"text name, pdf content", "x.txt", pdf, Failure::name_mismatch},
      {"docx name, xlsx content", "x.docx", xlsx_with({{"S", ""}}, "", ""), Failure::name_mismatch},
      {"csv name, zip content", "x.csv", docx_with(""), Failure::name_mismatch},
      {"binary as text", "x.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       Failure::binary_text},
      {"controls as text", "x.log", "a\x01\x02\x03\x04 b", Failure::binary_text},
      {"broken utf-16", "x.csv", std::string("\xFF\xFE\x00\xDC", 4), Failure::binary_text},
      {"password pdf", "x.pdf", locked, Failure::password},
      {"protected office file", "x.docx",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
       Failure::password},
      {"cut-off pdf", "x.pdf", pdf.substr(0, pdf.size() - 1100), Failure::cut_off},
      {"scanned pdf", "x.pdf", make_pdf({{}}), Failure::no_text},
      {"blank text", "x.txt", " \n\t\n", Failure::no_text},
      {"docx without text", "x.docx", docx_with("<w:p/>"), Failure::no_text},
      {"broken pdf", "x.pdf", "%PDF-1.7\nnonsense\n%%EOF\n", Failure::malformed},
      {"broken zip", "x.docx", "PK\x03\x04 not really a zip", Failure::malformed},
      {"broken xml", "x.docx", docx_with("<w:p><w:r><w:t>sin cerrar</w:p>"), Failure::malformed},
      {"nesting past the parser's depth", "x.docx",
       docx_with(nested_open + "<w:t>hondo</w:t>" + nested_close), Failure::malformed},
      {"zip without office parts", "x.xlsx", make_zip({{"a.txt", "hola"}}), Failure::malformed},
      {"encrypted entry", "x.docx",
       make_zip({{"word/document.xml", "<w:document " + k_w + "/>", true}}),
       Failure::encrypted_entry},
      {"too many entries", "x.docx", make_zip(many_entries), Failure::too_many_entries},
      {"a part inflating too far", "x.docx", docx_with(many_paragraphs), Failure::inflates_too_far},
      {"all parts inflating too far", "x.xlsx",
       xlsx_with({{"A", big_sheet}, {"B", big_sheet}}, "", ""), Failure::inflates_too_far},
      {"entity bomb", "x.docx", make_zip({{"word/document.xml", laughs}}), Failure::doctype},
      {"late document type", "x.docx", make_zip({{"word/document.xml", late_doctype}}),
       Failure::doctype},
      {"too much text", "x.txt", long_text, Failure::text_too_large},
      {"too much docx text", "x.docx",
       docx_with("<w:p><w:r><w:t>" + long_text + "</w:t></w:r></w:p>"), Failure::text_too_large},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.name, c.data, small).failure, c.want) << c.label;
  }
}

TEST(Extract, SizesInZipHeadersAreNotTrusted) {
  // A part whose central directory claims a few bytes while it inflates to far more.
  std::string body;
  for (int i = 0; i < 50000; ++i) {
    body += "<w:p/>";
  }
  std::string zip = docx_with(body);
  std::string doc_name = "word/document.xml";
  // In a central directory header the file name starts 46 bytes in; the search walks back from the
  // last header until the name matches.
  size_t central = zip.rfind("PK\x01\x02");
  while (central != std::string::npos &&
         zip.compare(central + 46, doc_name.size(), doc_name) != 0) {
    central = zip.rfind("PK\x01\x02", central - 1);
  }
  ASSERT_NE(central, std::string::npos);
  // The central header's uncompressed-size field sits 24 bytes in, little-endian.
  zip.replace(central + 24, 4, std::string("\x10\0\0\0", 4));  // uncompressed size: 16
  size_t local = zip.find("PK\x03\x04" + std::string(), 0);
  while (local != std::string::npos && zip.compare(local + 30, doc_name.size(), doc_name) != 0) {
    local = zip.find("PK\x03\x04", local + 1);
  }
  ASSERT_NE(local, std::string::npos);
  // The local header carries its own size field 22 bytes in; with both set to 16, only the 300000
  // bytes actually inflated can exceed max_part 100000.
  zip.replace(local + 22, 4, std::string("\x10\0\0\0", 4));
  Limits small;
  small.max_part = 100000;
  Failure f = extract("x.docx", zip, small).failure;
  EXPECT_EQ(f, Failure::inflates_too_far);
}

TEST(Extract, RealSizeZipBombIsStoppedWhileInflating) {
  // Past the real 100 MB part cap: tiny once deflated, never held whole in memory.
  std::string paragraph = "<w:p/>";
  std::string body;
  // 101 MiB is 105906176 bytes, past the default max_part of 104857600; reserving up front avoids
  // copies while the string grows.
  body.reserve((101u << 20) + 64);
  while (body.size() < (101u << 20)) {
    body += paragraph;
  }
  std::string zip = docx_with(body);
  // Freeing the body first leaves only the compressed archive in memory during extraction.
  body.clear();
  body.shrink_to_fit();
  // The archive stays under the input cap, so the failure can only come from inflating.
  EXPECT_LT(zip.size(), Limits{}.max_input);
  EXPECT_EQ(extract("bomba.docx", zip).failure, Failure::inflates_too_far);
}

// --- the program --------------------------------------------------------------------------

// Runs a command line made of test paths; its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  // Reads the command's standard output until end of file; pclose then waits for it to finish.
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  pclose(p);
  return out;
}

TEST(ExtractProgram, WritesSectionsOrExitsWithTheFailure) {
  TempDir dir;
  write_file(dir.path / "in.pdf", make_pdf({{"El murciélago"}, {"Hoja dos"}}));
  write_file(dir.path / "bad.pdf", "no soy un PDF");
  // The binary's path is set at build time. The file name goes on the command line and the bytes
  // on standard input.
  std::string bin = RUVO_EXTRACT_BIN;
  auto sections =
      parse_sections(output_of(bin + " cuevas.pdf < " + (dir.path / "in.pdf").string()));
  ASSERT_TRUE(sections.has_value());
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0].label, "p. 1");
  EXPECT_NE((*sections)[0].text.find("murciélago"), std::string::npos);
  // The exit status is the Failure's integer value; "no soy un PDF" lacks a PDF header, so under
  // x.pdf it is name_mismatch.
  EXPECT_EQ(run(bin + " x.pdf < " + (dir.path / "bad.pdf").string() + " > /dev/null"),
            static_cast<int>(Failure::name_mismatch));
  // It may not write files: even its output, sent to one, ends it (SIGXFSZ, 128 + 25).
  EXPECT_EQ(run(bin + " cuevas.pdf < " + (dir.path / "in.pdf").string() + " > " +
                (dir.path / "out").string() + " 2>/dev/null"),
            128 + SIGXFSZ);
  // An empty file shows that none of the output got through before the signal.
  EXPECT_EQ(fs::file_size(dir.path / "out"), 0u);
}

TEST(Sections, FramingRoundTripsAndRejectsDamage) {
  // The inputs include an empty label and text, and a text containing a line "section 3 4", so
  // content that looks like framing must survive the round trip.
  std::vector<Section> in = {{"p. 1", "a\nsection 3 4\n"}, {"", ""}, {"Hoja «1»", "x"}};
  std::string wire;
  for (const auto& s : in) {
    append_section(wire, s);
  }
  EXPECT_EQ(parse_sections(wire), in);
  // Damaged inputs: the wire missing its last byte, a line with a single number, numbers larger
  // than the data after them, plain junk, a negative number, and a number too large for 64 bits;
  // each must be refused as a whole.
  for (std::string bad :
       std::vector<std::string>{wire.substr(0, wire.size() - 1), "section 1\nx", "section 9 9\nab",
                                "junk", "section -1 0\n", "section 1 99999999999999999999999\nx"}) {
    EXPECT_FALSE(parse_sections(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace ruvo::server::extract
