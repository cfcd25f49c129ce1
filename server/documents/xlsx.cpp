// Excel writer. libxlsxwriter here can only write to a named file, so the workbook is built in
// a private folder that is removed whatever happens.
#include <stdlib.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "documents/writers.h"

namespace ruvo::server::documents {

namespace {

namespace fs = std::filesystem;

// Used with utf16_prefix, so a character outside the Basic Multilingual Plane uses two of these
// units.
constexpr size_t k_max_cell = 32767;  // Excel's limit, in UTF-16 units
constexpr size_t k_max_sheet_name = 31;
// Counted over integer and fraction digits together, without the sign or separator.
constexpr int k_max_digits = 15;  // beyond this a double changes the digits

// Owns a fresh directory made by mkdtemp and removes it with everything inside when destroyed,
// ignoring errors. m_path stays empty if creation fails, which callers must check. Copying is
// deleted so two objects never remove the same folder.
class PrivateDir {
 public:
  PrivateDir() {
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "ruvo-xlsx-XXXXXX").string();
    if (ec) {
      tmpl = "/tmp/ruvo-xlsx-XXXXXX";
    }
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer, and creates the directory
    // readable only by its owner.
    if (mkdtemp(tmpl.data()) != nullptr) {
      m_path = tmpl;
    }
  }
  ~PrivateDir() {
    if (!m_path.empty()) {
      std::error_code ec;
      fs::remove_all(m_path, ec);
    }
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Bytes of the first `max_units` UTF-16 units of valid UTF-8 text.
size_t utf16_prefix(std::string_view s, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    size_t u = len == 4 ? 2 : 1;
    if (units + u > max_units) {
      break;
    }
    units += u;
    i += std::min(len, s.size() - i);
  }
  return i;
}

// Strips only ASCII space, tab, newline and carriage return.
std::string trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

struct Number {
  double value = 0;
  // Otherwise the number of fraction digits written before the %, so the cell shows the same
  // precision.
  int percent_decimals = -1;  // -1: not a percentage
};

// Only text that reads the same as a number in any locale becomes one. Leading zeros (codes),
// a separator followed by exactly three digits (a thousands group in one locale or the other),
// several separators, signs other than a leading minus, and more digits than a double keeps
// all stay text, as written.
std::optional<Number> strict_number(std::string_view text) {
  // Examples: "12,5%" gives 0.125 with one percent decimal, "0,123" gives 0.123, and "1,234",
  // "007", "+5", "1." and "-" stay text.
  std::string s = trim(text);
  bool percent = !s.empty() && s.back() == '%';
  if (percent) {
    s.pop_back();
  }
  std::string_view v(s);
  bool negative = !v.empty() && v.front() == '-';
  if (negative) {
    v.remove_prefix(1);
  }
  size_t int_len = 0;
  while (int_len < v.size() && std::isdigit(static_cast<unsigned char>(v[int_len]))) {
    ++int_len;
  }
  if (int_len == 0) {
    return std::nullopt;
  }
  std::string_view fraction;
  if (int_len < v.size()) {
    char sep = v[int_len];
    if (sep != '.' && sep != ',') {
      return std::nullopt;
    }
    fraction = v.substr(int_len + 1);
    if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      return std::nullopt;
    }
    // "0,123" cannot be a thousands group, so a three-digit fraction is allowed after a lone zero.
    bool integer_is_zero = int_len == 1 && v[0] == '0';
    if (fraction.size() == 3 && !integer_is_zero) {
      return std::nullopt;
    }
  }
  if (int_len > 1 && v[0] == '0') {
    return std::nullopt;
  }
  if (static_cast<int>(int_len + fraction.size()) > k_max_digits) {
    return std::nullopt;
  }
  // Rebuilt with '.' and parsed in the classic locale, so neither the separator written nor the
  // process locale changes the value.
  std::string canonical = (negative ? "-" : "") + std::string(v.substr(0, int_len));
  if (!fraction.empty()) {
    canonical += "." + std::string(fraction);
  }
  Number n;
  std::istringstream in(canonical);
  in.imbue(std::locale::classic());
  in >> n.value;
  if (percent) {
    // Stored as a fraction, and the percent format multiplies it back for display.
    n.value /= 100;
    n.percent_decimals = static_cast<int>(fraction.size());
  }
  return n;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// Wraps one workbook it does not own. Shared formats are made once here, and percent formats are
// made on demand and cached by decimal count. m_used holds the lowercased names of added sheets so
// later names never collide ignoring case.
class Book {
 public:
  Book(lxw_workbook* wb) : m_wb(wb) {
    m_bold = workbook_add_format(wb);
    format_set_bold(m_bold);
    m_header = workbook_add_format(wb);
    format_set_bold(m_header);
    format_set_bg_color(m_header, 0xF2F2F2);
    format_set_border(m_header, LXW_BORDER_THIN);
    m_wrap = workbook_add_format(wb);
    format_set_text_wrap(m_wrap);
    format_set_align(m_wrap, LXW_ALIGN_VERTICAL_TOP);
  }

  // A valid, unique sheet; nothing when the library refuses even the fallback name.
  lxw_worksheet* add_sheet(const std::string& wanted, const std::string& fallback) {
    // The wanted name is tried first, then the fallback. Each is cleaned and made unique, and a
    // name that cleans to empty is skipped.
    for (const std::string& base : {sheet_name(wanted), sheet_name(fallback)}) {
      if (base.empty()) {
        continue;
      }
      std::string name = unique(base);
      if (workbook_validate_sheet_name(m_wb, name.c_str()) != LXW_NO_ERROR) {
        continue;
      }
      if (lxw_worksheet* ws = workbook_add_worksheet(m_wb, name.c_str())) {
        // Recorded only once the sheet exists, so a rejected name does not block a later one.
        m_used.insert(lower_ascii(name));
        return ws;
      }
    }
    return nullptr;
  }

  void write_cell(lxw_worksheet* ws, int row, int col, const std::string& text,
                  lxw_format* format) {
    // Header cells are never converted, so a label such as "100" stays text.
    if (format != m_header) {
      if (auto n = strict_number(text)) {
        // A percentage gets its cached number format; otherwise the caller's format, which may be
        // null.
        lxw_format* f = n->percent_decimals >= 0 ? percent_format(n->percent_decimals) : format;
        worksheet_write_number(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                               n->value, f);
        return;
      }
    }
    // Cut to Excel's cell limit at a character boundary.
    std::string cut = text.substr(0, utf16_prefix(text, k_max_cell));
    // Strings are written as strings: a leading "=" stays text and never becomes a formula.
    worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                           cut.c_str(), format);
  }

  lxw_format* bold() { return m_bold; }
  lxw_format* header() { return m_header; }
  lxw_format* wrap() { return m_wrap; }

 private:
  // Drops characters the code excludes, trims, strips leading apostrophes, cuts to 31 units, then
  // strips trailing apostrophes and spaces. For example " 'Ventas: Q1' " becomes "Ventas Q1". The
  // result can be empty. "history" in any case gets " 1" appended.
  static std::string sheet_name(const std::string& wanted) {
    std::string s;
    for (char c : clean_text(wanted)) {
      if (std::string_view("[]:*?/\\\n\r\t").find(c) == std::string_view::npos) {
        s += c;
      }
    }
    s = trim(s);
    while (!s.empty() && s.front() == '\'') {
      s.erase(0, 1);
    }
    s = s.substr(0, utf16_prefix(s, k_max_sheet_name));
    while (!s.empty() && (s.back() == '\'' || s.back() == ' ')) {
      s.pop_back();
    }
    if (lower_ascii(s) == "history") {
      s += " 1";
    }
    return s;
  }

  // The first clash with "Ventas" gives "Ventas (2)", then "Ventas (3)". The base is cut so base
  // plus suffix stays within 31 units. The loop ends because m_used is finite.
  std::string unique(const std::string& base) {
    if (!m_used.count(lower_ascii(base))) {
      return base;
    }
    for (int k = 2;; ++k) {
      std::string suffix = " (" + std::to_string(k) + ")";
      std::string name = base.substr(0, utf16_prefix(base, k_max_sheet_name - suffix.size()));
      while (!name.empty() && name.back() == ' ') {
        name.pop_back();
      }
      name += suffix;
      if (!m_used.count(lower_ascii(name))) {
        return name;
      }
    }
  }

  lxw_format* percent_format(int decimals) {
    auto it = m_percent.find(decimals);
    if (it != m_percent.end()) {
      return it->second;
    }
    lxw_format* f = workbook_add_format(m_wb);
    // For example 2 decimals gives "0.00%", and 0 gives "0%".
    std::string pattern = decimals == 0 ? "0%" : "0." + std::string(decimals, '0') + "%";
    format_set_num_format(f, pattern.c_str());
    m_percent[decimals] = f;
    return f;
  }

  lxw_workbook* m_wb;
  lxw_format* m_bold;
  lxw_format* m_header;
  lxw_format* m_wrap;
  std::map<int, lxw_format*> m_percent;
  std::set<std::string> m_used;
};

// Walks blocks in document order, descending into quotes and list items, and pairs each table with
// the last heading text seen before it. heading is shared by reference, so a heading inside a list
// still names tables after the list. It stays empty until a heading appears.
void collect_tables(const Blocks& blocks, std::string& heading,
                    std::vector<std::pair<std::string, const Block*>>& out) {
  for (const auto& b : blocks) {
    if (b.kind == Block::Kind::Heading) {
      heading = plain_text(b.inlines);
    } else if (b.kind == Block::Kind::Table) {
      out.emplace_back(heading, &b);
    } else if (b.kind == Block::Kind::Quote) {
      collect_tables(b.children, heading, out);
    } else if (b.kind == Block::Kind::List) {
      for (const auto& item : b.items) {
        collect_tables(item, heading, out);
      }
    }
  }
}

// Counts UTF-8 lead bytes, which means code points, not the visual width of wide characters.
size_t display_width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    n += (c & 0xc0) != 0x80;
  }
  return n;
}

// One sheet per table, named after its heading or "Tabla N" counting from 1. It stops with an
// error at the first sheet the book cannot add.
Status write_tables(Book& book, const std::vector<std::pair<std::string, const Block*>>& tables) {
  for (size_t t = 0; t < tables.size(); ++t) {
    const auto& [heading, table] = tables[t];
    lxw_worksheet* ws = book.add_sheet(heading, "Tabla " + std::to_string(t + 1));
    if (!ws) {
      return Error{"No se pudo crear la hoja de cálculo."};
    }
    // Sized from the first row, so the table needs at least one row and no row wider than the
    // first. Each column starts at width 8.
    std::vector<size_t> widths(table->rows.front().size(), 8);
    for (size_t r = 0; r < table->rows.size(); ++r) {
      for (size_t c = 0; c < table->rows[r].size(); ++c) {
        std::string text = plain_text(table->rows[r][c]);
        // Text plus 2, capped at 60. So 10 code points give 12, and 100 give 60.
        widths[c] = std::max(widths[c], std::min<size_t>(display_width(text) + 2, 60));
        book.write_cell(ws, static_cast<int>(r), static_cast<int>(c), text,
                        r == 0 ? book.header() : nullptr);
      }
    }
    for (size_t c = 0; c < widths.size(); ++c) {
      worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           static_cast<double>(widths[c]), nullptr);
    }
    // Freezes row 0 so the header stays visible while scrolling.
    worksheet_freeze_panes(ws, 1, 0);
  }
  return Ok{};
}

// Flattens blocks into (text, bold) rows. Headings are bold and unindented. Paragraphs are
// indented four spaces per depth. Code text is kept verbatim. Tables and rules are dropped.
void text_rows(const Blocks& blocks, int depth, std::vector<std::pair<std::string, bool>>& rows) {
  std::string indent(static_cast<size_t>(depth) * 4, ' ');
  for (const auto& b : blocks) {
    switch (b.kind) {
      case Block::Kind::Heading:
        rows.emplace_back(plain_text(b.inlines), true);
        break;
      case Block::Kind::Paragraph:
        rows.emplace_back(indent + plain_text(b.inlines), false);
        break;
      case Block::Kind::Code:
        rows.emplace_back(b.text, false);
        break;
      case Block::Kind::Quote:
        text_rows(b.children, depth + 1, rows);
        break;
      case Block::Kind::List: {
        int number = b.start;
        for (const auto& item : b.items) {
          // Ordered items count up from b.start, so start 3 gives "3. " and then "4. ".
          std::string marker = b.ordered ? std::to_string(number++) + ". " : "• ";
          std::vector<std::pair<std::string, bool>> inner;
          text_rows(item, depth + 1, inner);
          // When an item opens with a paragraph, the marker joins its first row. Trimming drops
          // the deeper indent before the outer one is added, so "    Hola" at depth 0 becomes "1.
          // Hola". Otherwise the marker gets a row of its own.
          if (!inner.empty() && !item.empty() && item.front().kind == Block::Kind::Paragraph) {
            inner.front().first = indent + marker + trim(inner.front().first);
          } else {
            rows.emplace_back(indent + trim(marker), false);
          }
          rows.insert(rows.end(), inner.begin(), inner.end());
        }
        break;
      }
      case Block::Kind::Table:
      case Block::Kind::Rule:
        break;
    }
  }
}

Status write_text_sheet(Book& book, const Document& doc) {
  lxw_worksheet* ws = book.add_sheet("Documento", "Hoja 1");
  if (!ws) {
    return Error{"No se pudo crear la hoja de cálculo."};
  }
  // One column, 100 wide, whose default format wraps long text at the top of the cell.
  worksheet_set_column(ws, 0, 0, 100, book.wrap());
  std::vector<std::pair<std::string, bool>> rows;
  text_rows(doc.blocks, 0, rows);
  for (size_t r = 0; r < rows.size(); ++r) {
    book.write_cell(ws, static_cast<int>(r), 0, rows[r].first,
                    rows[r].second ? book.bold() : nullptr);
  }
  return Ok{};
}

}  // namespace

// Builds the workbook in a private folder, closes it, then reads the finished file back. The
// folder is removed when dir goes out of scope on every return.
Result<std::string> write_xlsx(const Document& doc, std::string_view title) {
  PrivateDir dir;
  if (dir.path().empty()) {
    return Error{"No se pudo preparar una carpeta temporal para la hoja de cálculo."};
  }
  fs::path file = dir.path() / "book.xlsx";
  std::string tmpdir = dir.path().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  // The library's own temporary files also go into the private folder.
  options.tmpdir = tmpdir.data();
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
  if (!wb) {
    return Error{"No se pudo crear la hoja de cálculo."};
  }
  std::string clean_title = clean_text(title);
  lxw_doc_properties props{};
  // Points into clean_title, which lives until after workbook_close.
  props.title = clean_title.data();
  // A writable array because the properties field takes a non-const pointer.
  char author[] = "ruvo";
  props.author = author;
  workbook_set_properties(wb, &props);

  Book book(wb);
  std::vector<std::pair<std::string, const Block*>> tables;
  std::string heading;
  collect_tables(doc.blocks, heading, tables);
  // If there are any tables, only they are written; otherwise the prose goes on a single text
  // sheet.
  Status written = tables.empty() ? write_text_sheet(book, doc) : write_tables(book, tables);
  // Closing frees the workbook on every path; its file is only read when all went well.
  lxw_error closed = workbook_close(wb);
  if (!written) {
    return Error{written.error()};
  }
  if (closed != LXW_NO_ERROR) {
    return Error{std::string("No se pudo escribir la hoja de cálculo: ") + lxw_strerror(closed)};
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || bytes.str().empty()) {
    return Error{"No se pudo leer la hoja de cálculo escrita."};
  }
  // Moving out of the stream avoids copying the file bytes again.
  return std::move(bytes).str();
}

}  // namespace ruvo::server::documents
