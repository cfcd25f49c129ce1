/*
 * Each writer is checked by generating a document from Markdown and reading it back the way other
 * programs would. python-docx and openpyxl run through python3; poppler's pdftotext, pdfinfo and
 * pdffonts read the PDFs. ZIP parts are also opened directly and queried with XPath. Files go into
 * a Scratch folder per test, and the tests need python3 with those modules and the poppler tools
 * on the path. Other tests cover concurrent generation, very deep nesting, attachment names, link
 * filtering and text cleaning.
 */
#include "documents/writers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "documents/testing.h"

namespace ruvo::server::documents {
namespace {

using nlohmann::json;
using testing::Scratch;

const char* k_python = "/usr/bin/python3";
// Prefix bindings for the XPath queries. One table serves the Word body, its relationships and the
// spreadsheet XML.
const std::vector<std::pair<std::string, std::string>> k_w = {
    {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"rel", "http://schemas.openxmlformats.org/package/2006/relationships"},
    {"s", "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}};

// Covers three heading levels, a nested bullet list, an ordered list starting at 3, a second
// ordered list restarting at 1 after a paragraph, a table with a bold cell, and a code block with
// leading spaces and a tab. Its links use https with a space, mailto and javascript, plus a bare
// autolink.
const char* k_report = R"md(# Informe anual

Texto con **negrita**, *cursiva*, ~~tachado~~ y `código` <b>&amp; sin marcado</b>.
Un control: [a][b].

## Lista

- uno
  - uno punto uno
- dos

3. tercero
4. cuarto

Separador

1. otra vez uno
2. segundo

### Tabla

| Nombre | Valor |
|---|---|
| a | 1 |
| b **fuerte** | 2 |

```
  dos espacios
	tab y fin
```

Enlaces: [web](<https://ruvo.example/a b>), [correo](mailto:hola@ruvo.example),
[script](javascript:alert(1)) y https://auto.example/x.
)md";

std::string report() {
  std::string md = k_report;
  // A C0 control the writers must drop rather than emit into XML.
  md.replace(md.find("[a][b]"), 6, std::string("a\x01z"));
  return md;
}

// The script's stdout must be a single JSON value. run merges stderr into that output, so any
// warning shows up as a discarded parse with the full output in the failure message. json::parse
// is called without exceptions, so bad output fails the test instead of throwing.
json python_json(const Scratch& dir, const std::string& script, const std::string& file) {
  auto py = dir.write("read.py", script);
  auto out = testing::run(std::string(k_python) + " " + py.string() + " " + file);
  EXPECT_EQ(out.status, 0) << out.text;
  auto j = json::parse(out.text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out.text;
  return j;
}

TEST(DocxWriter, OfficeReaderSeesHeadingsListsTablesAndTitle) {
  // A title with "<", ">" and "&" checks that the core properties escape it and read back
  // unchanged.
  auto docx = generate(Format::Docx, report(), "Informe <2024> & más");
  ASSERT_TRUE(docx) << docx.error();
  Scratch dir;
  auto file = dir.write("r.docx", docx.value());
  json j = python_json(dir, R"py(
import docx, json, sys
d = docx.Document(sys.argv[1])
ps = []
for p in d.paragraphs:
    num = p._p.pPr.numPr if p._p.pPr is not None else None
    ps.append({"style": p.style.name, "text": p.text,
               "ilvl": num.ilvl.val if num is not None else None,
               "num": num.numId.val if num is not None else None,
               "bold": [r.bold for r in p.runs if r.text.strip()]})
print(json.dumps({"title": d.core_properties.title, "paragraphs": ps,
                  "tables": [[[c.text for c in row.cells] for row in t.rows] for t in d.tables]}))
)py",
                       file.string());

  EXPECT_EQ(j["title"], "Informe <2024> & más");
  // Paragraphs are keyed by their text, so the checks below assume the texts they look up are
  // unique.
  std::map<std::string, json> by_text;
  for (const auto& p : j["paragraphs"]) {
    by_text[p["text"].get<std::string>()] = p;
  }
  EXPECT_EQ(by_text["Informe anual"]["style"], "Heading 1");
  EXPECT_EQ(by_text["Lista"]["style"], "Heading 2");
  EXPECT_EQ(by_text["Tabla"]["style"], "Heading 3");
  EXPECT_EQ(by_text["uno"]["ilvl"], 0);
  EXPECT_EQ(by_text["uno punto uno"]["ilvl"], 1);
  // Items of one bullet list share a numId. The two ordered lists must get different ones so each
  // can restart.
  EXPECT_EQ(by_text["uno"]["num"], by_text["dos"]["num"]);
  EXPECT_NE(by_text["tercero"]["num"], by_text["otra vez uno"]["num"]);
  // The code block keeps its leading spaces and tab. python-docx reports its line break as "\n".
  EXPECT_EQ(by_text["  dos espacios\n\ttab y fin"]["style"], "Code");
  bool found_literal = false;
  for (const auto& [text, p] : by_text) {
    // The raw HTML stays as written, with &amp; decoded by the Markdown parser to a single "&".
    if (text.find("<b>& sin marcado</b>") != std::string::npos) {
      found_literal = true;
      EXPECT_NE(text.find("az"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(found_literal);
  ASSERT_EQ(j["tables"].size(), 1u);
  // The bold "fuerte" is checked here only as cell text, with marks not visible.
  EXPECT_EQ(j["tables"][0], json::parse(R"([["Nombre","Valor"],["a","1"],["b fuerte","2"]])"));
}

TEST(DocxWriter, PackageHoldsStylesRestartsHeaderRowsAndOnlyWebOrMailLinks) {
  auto docx = generate(Format::Docx, report(), "t");
  ASSERT_TRUE(docx) << docx.error();
  const std::string& zip = docx.value();

  auto styles = testing::zip_entry(zip, "word/styles.xml");
  ASSERT_TRUE(styles);
  auto ids = testing::xpath(*styles, "//w:style/@w:styleId", k_w);
  ASSERT_TRUE(ids);
  for (std::string id : {"Heading1", "Heading2", "Heading3", "Heading4", "Heading5", "Heading6",
                         "Code", "Hyperlink"}) {
    EXPECT_NE(std::find(ids->begin(), ids->end(), id), ids->end()) << id;
  }

  // Each ordered list restarts at its own first number; bullet lists use the bullet format.
  auto document = testing::zip_entry(zip, "word/document.xml");
  auto numbering = testing::zip_entry(zip, "word/numbering.xml");
  ASSERT_TRUE(document && numbering);
  // Finds the numId of the paragraph whose normalized text matches, then that num's startOverride
  // in numbering.xml. "none" means the list has no override.
  auto start_of = [&](const std::string& text) {
    auto num =
        testing::xpath(*document, "//w:p[normalize-space(.)='" + text + "']//w:numId/@w:val", k_w);
    EXPECT_TRUE(num && num->size() == 1) << text;
    auto start = testing::xpath(
        *numbering, "//w:num[@w:numId='" + num->at(0) + "']//w:startOverride/@w:val", k_w);
    return start && !start->empty() ? start->at(0) : std::string("none");
  };
  EXPECT_EQ(start_of("tercero"), "3");
  EXPECT_EQ(start_of("otra vez uno"), "1");
  EXPECT_EQ(start_of("uno"), "none");
  auto bullet = testing::xpath(
      *numbering, "//w:abstractNum[@w:abstractNumId='0']/w:lvl[1]/w:numFmt/@w:val", k_w);
  ASSERT_TRUE(bullet && bullet->size() == 1);
  EXPECT_EQ(bullet->at(0), "bullet");

  // Exactly one table row is flagged to repeat as a header, and both of its runs are bold.
  auto header_rows = testing::xpath(*document, "//w:tbl/w:tr[w:trPr/w:tblHeader]", k_w);
  ASSERT_TRUE(header_rows);
  EXPECT_EQ(header_rows->size(), 1u);
  auto header_bold = testing::xpath(*document, "//w:tbl/w:tr[1]//w:r[w:rPr/w:b]", k_w);
  EXPECT_EQ(header_bold->size(), 2u);
  auto grid = testing::xpath(*document, "//w:tbl/w:tblGrid/w:gridCol", k_w);
  EXPECT_EQ(grid->size(), 2u);
  auto borders = testing::xpath(*document, "//w:tbl/w:tblPr/w:tblBorders/w:insideH", k_w);
  EXPECT_EQ(borders->size(), 1u);

  auto rels = testing::zip_entry(zip, "word/_rels/document.xml.rels");
  ASSERT_TRUE(rels);
  // Only the https, mailto and autolink targets become external relationships, in document order,
  // with the space percent-encoded. The javascript link produces none.
  auto targets = testing::xpath(*rels, "//rel:Relationship[@TargetMode='External']/@Target", k_w);
  ASSERT_TRUE(targets);
  EXPECT_EQ(*targets,
            (std::vector<std::string>{"https://ruvo.example/a%20b", "mailto:hola@ruvo.example",
                                      "https://auto.example/x"}));
  auto link_ids = testing::xpath(*document, "//w:hyperlink/@r:id", k_w);
  EXPECT_EQ(link_ids->size(), 3u);
  EXPECT_EQ(document->find('\x01'), std::string::npos);
  // The javascript link's text survives as a single plain text element.
  auto script_text = testing::xpath(*document, "//w:t[contains(., 'script')]", k_w);
  EXPECT_EQ(script_text->size(), 1u);  // kept as plain text
}

TEST(XlsxWriter, NumbersFollowTheStrictRuleAndSheetsAreNamedSafely) {
  // Cells that look numeric in a way that cannot be misread become numbers: an integer, a decimal
  // with a point or a comma, and a percentage. Leading zeros, "1,234", dotted thousands, a phone
  // number, the 16-digit value and a formula all stay text. The headings test sheet naming with
  // characters sheet names refuse, a repeated name, a name with nothing left, an over-long title,
  // the name "History" and a long emoji string.
  std::string md =
      "# Ventas: Q1/Q2 [2024]*?\n\n| valor | nota |\n|---|---|\n"
      "| 42 | entero |\n| -3.5 | decimal |\n| 3,5 | coma decimal |\n| 12% | porcentaje |\n"
      "| 007 | código |\n| 1,234 | ambiguo |\n| 1.234.567 | miles |\n"
      "| +34 600 111 222 | teléfono |\n| 1234567890123456 | demasiados dígitos |\n"
      "| =SUM(A1:A2) | fórmula |\n\n"
      "# Ventas: Q1/Q2 [2024]*?\n\n| a |\n|---|\n| 1 |\n\n"
      "# [ ]:*?\n\n| b |\n|---|\n| 2 |\n\n"
      "# Un título larguísimo que no cabe en una hoja de cálculo\n\n| c |\n|---|\n| 3 |\n"
      "# History\n\n| d |\n|---|\n| 4 |\n"
      "# 😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀\n\n| e |\n|---|\n| 5 |\n";
  auto xlsx = generate(Format::Xlsx, md, "Ventas");
  ASSERT_TRUE(xlsx) << xlsx.error();
  Scratch dir;
  auto file = dir.write("v.xlsx", xlsx.value());
  json j = python_json(dir, R"py(
import openpyxl, json, sys
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = [[c.value, c.data_type, c.number_format] for c in ws["A"]]
print(json.dumps({"sheets": wb.sheetnames, "rows": rows, "header_bold": ws["A1"].font.b,
                  "title": wb.properties.title}))
)py",
                       file.string());

  // ":", "/", "[", "]", "*" and "?" are removed, and a repeat gets " (2)". A heading with nothing
  // left falls back to "Tabla 3" for the third table. Names are cut to 31 characters, which is 15
  // emoji at two UTF-16 units each. "History" gets a suffix.
  EXPECT_EQ(j["sheets"], json::parse(R"j(["Ventas Q1Q2 2024", "Ventas Q1Q2 2024 (2)", "Tabla 3",
                                         "Un título larguísimo que no cab", "History 1",
                                         "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"])j"));
  EXPECT_EQ(j["title"], "Ventas");
  EXPECT_EQ(j["header_bold"], true);
  struct Case {
    const char* shown;
    json value;
    const char* format;
  };
  const Case cases[] = {
      {"42", 42, "General"},
      {"-3.5", -3.5, "General"},
      {"3,5", 3.5, "General"},
      {"12%", 0.12, "0%"},
      {"007", "007", "General"},
      {"1,234", "1,234", "General"},
      {"1.234.567", "1.234.567", "General"},
      {"+34 600 111 222", "+34 600 111 222", "General"},
      {"1234567890123456", "1234567890123456", "General"},
      {"=SUM(A1:A2)", "=SUM(A1:A2)", "General"},
  };
  const auto& rows = j["rows"];
  // Column A holds the header plus one cell per case, 11 in all.
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  EXPECT_EQ(rows[0][0], "valor");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& row = rows[i + 1];
    SCOPED_TRACE(cases[i].shown);
    if (cases[i].value.is_number()) {
      EXPECT_EQ(row[1], "n");
      EXPECT_DOUBLE_EQ(row[0].get<double>(), cases[i].value.get<double>());
    } else {
      EXPECT_EQ(row[1], "s");
      EXPECT_EQ(row[0], cases[i].value);
    }
    EXPECT_EQ(row[2], cases[i].format);
  }

  // The raw sheet: no formula anywhere, the text "=SUM" is a shared string.
  auto sheet = testing::zip_entry(xlsx.value(), "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(sheet);
  auto formulas = testing::xpath(*sheet, "//s:f", k_w);
  ASSERT_TRUE(formulas);
  EXPECT_TRUE(formulas->empty());
  // Only A2 to A5 (42, -3.5, 3,5 and 12%) are numeric. The percentage is stored as 0.12 with the
  // "0%" format.
  auto numeric = testing::xpath(*sheet, "//s:c[not(@t) or @t='n']/@r", k_w);
  EXPECT_EQ(*numeric, (std::vector<std::string>{"A2", "A3", "A4", "A5"}));
}

TEST(XlsxWriter, LongTextIsCutAndTextWithoutTablesGetsOneRowPerBlock) {
  // 40000 characters exceed Excel's limit of 32767 characters per cell, so the cell must be cut to
  // exactly that length.
  std::string huge(40000, 'x');
  std::string md = "# Notas\n\nPrimer párrafo.\n\n- uno\n- dos\n\n" + huge + "\n";
  auto xlsx = generate(Format::Xlsx, md, "Notas");
  ASSERT_TRUE(xlsx) << xlsx.error();
  Scratch dir;
  auto file = dir.write("n.xlsx", xlsx.value());
  json j = python_json(dir, R"py(
import openpyxl, json, sys
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
print(json.dumps({"sheets": wb.sheetnames, "a": [c.value for c in ws["A"]],
                  "bold": ws["A1"].font.b}))
)py",
                       file.string());
  EXPECT_EQ(j["sheets"].size(), 1u);
  const auto& a = j["a"];
  // With no table, each block gets its own row: the bold heading, the paragraph, one "• " row per
  // list item, and the long paragraph.
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], "Notas");
  EXPECT_EQ(j["bold"], true);
  EXPECT_EQ(a[1], "Primer párrafo.");
  EXPECT_EQ(a[2], "• uno");
  EXPECT_EQ(a[3], "• dos");
  EXPECT_EQ(a[4].get<std::string>().size(), 32767u);
}

TEST(XlsxWriter, LeavesNoTemporaryFilesBehind) {
  Scratch tmp;
  const char* before = getenv("TMPDIR");
  std::string saved = before ? before : "";
  // TMPDIR points at the scratch folder while both the table path and the text-only path run. It
  // is restored before any assertion, so a failure cannot leave it changed for later tests.
  setenv("TMPDIR", tmp.path.c_str(), 1);
  auto with_table = generate(Format::Xlsx, "| a |\n|---|\n| 1 |\n", "t");
  auto without = generate(Format::Xlsx, "solo texto", "t");
  if (before) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(with_table && without);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

TEST(PdfWriter, PopplerReadsTextTitleFontsAndLinks) {
  // The sample mixes accented Latin and CJK (which needs a fallback font), literal HTML with an
  // entity and a bare "&", a javascript link, a nested list, a quote, code with a run of spaces
  // and an unbreakable long URL.
  std::string md =
      "# Café ñandú 漢字\n\nEl texto <b>&amp;</b> y <b>& se imprime tal cual.\n\n"
      "Un enlace: [sitio](https://ruvo.example/pdf) y otro [malo](javascript:alert(1)).\n\n"
      "- punto\n  1. sub\n\n> cita *cursiva*\n\n```\ncódigo   con espacios\n```\n\n"
      "https://ruvo.example/una/direccion/muy/larga/sin/espacios/que/no/cabe/en/una/sola/linea/"
      "de/ninguna/manera/posible/aunque/lo/intentemos/mucho\n";
  auto pdf = generate(Format::Pdf, md, "Título: <b>&");
  ASSERT_TRUE(pdf) << pdf.error();
  Scratch dir;
  auto file = dir.write("c.pdf", pdf.value()).string();

  auto text = testing::run("pdftotext -enc UTF-8 " + file + " -");
  ASSERT_EQ(text.status, 0) << text.text;
  EXPECT_NE(text.text.find("Café ñandú 漢字"), std::string::npos) << text.text;
  EXPECT_NE(text.text.find("<b>&</b> y <b>& se imprime"), std::string::npos) << text.text;
  EXPECT_NE(text.text.find("• punto"), std::string::npos) << text.text;

  // Monospaced code keeps its run of spaces on the page.
  auto layout = testing::run("pdftotext -layout -enc UTF-8 " + file + " -");
  // Plain pdftotext collapses spaces, but -layout keeps their positions, so three or more must
  // survive between the two words.
  EXPECT_TRUE(std::regex_search(layout.text, std::regex("código {3,}con espacios"))) << layout.text;

  auto info = testing::run("pdfinfo " + file);
  EXPECT_NE(info.text.find("Title:           Título: <b>&\n"), std::string::npos) << info.text;
  EXPECT_NE(info.text.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info.text;

  auto fonts = testing::run("pdffonts " + file);
  ASSERT_EQ(fonts.status, 0);
  std::istringstream lines(fonts.text);
  std::string line;
  int listed = 0;
  bool cjk = false;
  while (std::getline(lines, line)) {
    if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0 || line.empty()) {
      continue;
    }
    ++listed;
    cjk = cjk || line.find("CJK") != std::string::npos;
    // Columns: name type encoding emb sub uni object ID; "emb" must say yes for every font.
    std::istringstream cols(line);
    std::vector<std::string> c;
    for (std::string w; cols >> w;) {
      c.push_back(w);
    }
    ASSERT_GE(c.size(), 7u) << line;
    EXPECT_EQ(c[c.size() - 5], "yes") << line;
  }
  EXPECT_GE(listed, 3);
  EXPECT_TRUE(cjk) << fonts.text;

  // The live link appears as a URI action in the file. The javascript target appears nowhere,
  // though the text "malo" still prints.
  EXPECT_NE(pdf.value().find("/URI (https://ruvo.example/pdf)"), std::string::npos);
  EXPECT_EQ(pdf.value().find("javascript"), std::string::npos);
}

TEST(PdfWriter, LongTableRunsOverPagesRepeatingItsHeader) {
  // 300 rows need at least three pages. The last page must show both row 300 and the repeated
  // "Artículo" header.
  std::string md = "# Inventario\n\n| Código | Artículo | Cantidad |\n|---|---|---|\n";
  for (int i = 1; i <= 300; ++i) {
    md += "| C" + std::to_string(i) + " | artículo número " + std::to_string(i) + " | " +
          std::to_string(i * 3) + " |\n";
  }
  auto pdf = generate(Format::Pdf, md, "Inventario");
  ASSERT_TRUE(pdf) << pdf.error();
  Scratch dir;
  auto file = dir.write("t.pdf", pdf.value()).string();
  auto info = testing::run("pdfinfo " + file);
  auto at = info.text.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info.text;
  int pages = std::stoi(info.text.substr(at + 6));
  EXPECT_GE(pages, 3);
  auto last = testing::run("pdftotext -enc UTF-8 -f " + std::to_string(pages) + " -l " +
                           std::to_string(pages) + " " + file + " -");
  EXPECT_NE(last.text.find("artículo número 300"), std::string::npos) << last.text;
  EXPECT_NE(last.text.find("Artículo"), std::string::npos) << last.text;
  // The heading produced an outline.
  EXPECT_NE(pdf.value().find("/Outlines"), std::string::npos);
  auto all = testing::run("pdftotext -enc UTF-8 " + file + " -");
  for (int i : {1, 150, 299}) {
    // Requiring a newline after the number keeps "artículo número 1" from matching inside
    // "artículo número 10".
    EXPECT_NE(all.text.find("artículo número " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
}

TEST(Writers, GenerationsRunSideBySide) {
  std::string md = "# Informe\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nTexto **largo**.\n";
  std::vector<std::thread> threads;
  // Every slot starts as an error, so a thread that never ran would fail its check. Each thread
  // writes only its own slot.
  std::vector<Result<std::string>> results(6, Error{"not run"});
  for (size_t i = 0; i < results.size(); ++i) {
    // Two generations of each format run at once. A PDF starts with "%P", and Word and Excel
    // packages are ZIPs starting with "PK".
    Format f = i % 3 == 0 ? Format::Pdf : i % 3 == 1 ? Format::Docx : Format::Xlsx;
    threads.emplace_back([&, i, f] { results[i] = generate(f, md, "x"); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_EQ(results[i].value().substr(0, 2), i % 3 == 0 ? "%P" : "PK");
  }
}

TEST(Writers, DeepNestingIsFlattenedNotFatal) {
  std::string md;
  // 20000 levels of quote-in-list and 5000 nested emphasised links. Every format must still
  // succeed, and the PDF must still contain the deepest text.
  for (int i = 0; i < 20000; ++i) {
    md += "> - ";
  }
  md += "fondo del pozo\n\n";
  for (int i = 0; i < 5000; ++i) {
    md += "[*";
  }
  md += "centro";
  for (int i = 0; i < 5000; ++i) {
    md += "*](https://x.example)";
  }
  md += "\n";
  for (Format f : {Format::Docx, Format::Xlsx, Format::Pdf}) {
    auto out = generate(f, md, "hondo");
    ASSERT_TRUE(out) << out.error();
  }
  auto pdf = generate(Format::Pdf, md, "hondo");
  Scratch dir;
  auto file = dir.write("d.pdf", pdf.value()).string();
  auto text = testing::run("pdftotext -enc UTF-8 " + file + " -");
  EXPECT_NE(text.text.find("fondo del pozo"), std::string::npos);
  EXPECT_NE(text.text.find("centro"), std::string::npos);
}

TEST(Writers, AttachmentNameIsSafeInAHeaderAndOnDisk) {
  // ":" and "/" are dropped, and so are quotes and CR LF, so the value cannot end the header
  // early. In the ASCII fallback "ñ" becomes "_", while filename* percent-encodes it as %C3%B1 and
  // "=" as %3D. A title with nothing usable, such as " ../.. ", falls back to "documento ruvo".
  const std::tuple<const char*, Format, const char*> cases[] = {
      {"Ventas: Q1/Q2", Format::Xlsx,
       "attachment; filename=\"Ventas Q1Q2.xlsx\"; filename*=UTF-8''Ventas%20Q1Q2.xlsx"},
      {"Año \"nuevo\"\r\nSet-Cookie: a=b", Format::Pdf,
       "attachment; filename=\"A_o nuevoSet-Cookie a=b.pdf\"; "
       "filename*=UTF-8''A%C3%B1o%20nuevoSet-Cookie%20a%3Db.pdf"},
      {" ../.. ", Format::Docx,
       "attachment; filename=\"documento ruvo.docx\"; filename*=UTF-8''documento%20ruvo.docx"},
  };
  for (const auto& [title, format, want] : cases) {
    EXPECT_EQ(attachment_disposition(title, format), want) << title;
  }
}

TEST(Markdown, OnlyWebAndMailLinksAreLive) {
  // The scheme is matched case-insensitively. A bare "http:" or "mailto:" with nothing after it is
  // refused, as are relative paths and all other schemes.
  const std::pair<const char*, bool> cases[] = {
      {"https://a.example", true},
      {"HTTP://a.example", true},
      {"mailto:x@y.example", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,x", false},
      {"/relative", false},
      {"http:", false},
      {"mailto:", false},
  };
  for (const auto& [url, live] : cases) {
    EXPECT_EQ(is_safe_link(url), live) << url;
  }
}

TEST(Markdown, CleanTextKeepsValidUtf8AndDropsControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"Café 漢字 😀", "Café 漢字 😀"},
      {std::string("a\x00"
                   "b\x1f"
                   "c\td\n",
                   8),
       "abc\td\n"},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xED\xA0\x80x", "\xEF\xBF\xBDx"},  // a lone surrogate
      {"\xE0\x80\xAFy", "\xEF\xBF\xBDy"},  // an overlong slash
      {"\xEF\xBF\xBEz", "\xEF\xBF\xBDz"},  // U+FFFE, refused by XML
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(clean_text(in), want) << in;
  }
}

}  // namespace
}  // namespace ruvo::server::documents
