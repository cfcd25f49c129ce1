// DOCX and XLSX: a ZIP read from memory with libzip, each part streamed through libxml2's
// reader while it inflates. Sizes in ZIP headers are never trusted: the bytes actually
// inflated are counted as they arrive, and any document type declaration stops the read
// before the parser could act on it.
#include <libxml/xmlreader.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extract/extract.h"

namespace ruvo::server::extract {
namespace {

// Both namespace spellings of the word-processing schema are accepted, so a part written in either
// one matches; elements in any other namespace are ignored by DocxHandler, except mc:Fallback.
constexpr std::string_view k_word_ns[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main"};
constexpr std::string_view k_sheet_ns[] = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main"};
// Only the Fallback element in this namespace is acted on, and only by DocxHandler.
constexpr std::string_view k_compat_ns =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
// Plain C strings because they go straight into libxml2's namespaced attribute lookup;
// relationship_id tries them in this order and keeps the first id found.
constexpr const char* k_rel_ns[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships"};

// Exact byte comparison against each listed URI; an element with no namespace gives an empty view,
// which matches none of them.
template <size_t N>
bool in(std::string_view ns, const std::string_view (&list)[N]) {
  for (auto n : list) {
    if (ns == n) {
      return true;
    }
  }
  return false;
}

// libxml2 returns null for a missing name, namespace or value; an empty view lets callers compare
// without null checks. The view borrows the reader's buffer, so it is valid only until the next
// xmlTextReaderRead.
std::string_view sv(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// A missing attribute comes back as an empty string. So a cell without "t" has type "", and a cell
// without "s" has style 0 through atol.
std::string attribute(xmlTextReaderPtr r, const char* name) {
  xmlChar* v = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name));
  std::string out(sv(v));
  xmlFree(v);
  return out;
}

// Returns the r:id in whichever relationship namespace the sheet uses, or an empty string when it
// has neither.
std::string relationship_id(xmlTextReaderPtr r) {
  for (const char* ns : k_rel_ns) {
    xmlChar* v = xmlTextReaderGetAttributeNs(r, reinterpret_cast<const xmlChar*>("id"),
                                             reinterpret_cast<const xmlChar*>(ns));
    if (v != nullptr) {
      std::string out(sv(v));
      xmlFree(v);
      return out;
    }
  }
  return {};
}

// What a part reader is told as the XML streams by.
class Handler {
 public:
  // Archive::read drives these callbacks. It calls start for each element, and end after each
  // closing tag or right after start for an empty element. It calls text for text, CDATA and
  // whitespace nodes.
  virtual ~Handler() = default;
  virtual void start(std::string_view name, std::string_view ns, xmlTextReaderPtr r) = 0;
  virtual void end(std::string_view name, std::string_view ns) = 0;
  virtual void text(std::string_view text) = 0;
  // Archive::read checks this after every node; the first value other than none ends the read and
  // becomes its result.
  Failure failure = Failure::none;  // a handler sets it to stop the read
};

// Both sinks swallow libxml2's messages; a failed parse is judged only by the reader's return
// codes.
void ignore_xml_error(void*, const char*, ...) {}
void ignore_reader_error(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// One part as the parser's input: inflates on demand and counts every byte.
struct Feed {
  // The open entry being inflated; it is closed by read()'s unique_ptr, not by feed_close.
  zip_file_t* file;
  const Limits& limits;
  // Refers to Archive::m_inflated, so the cap on all parts together spans every read of one
  // archive, while part counts only this entry.
  size_t& inflated;
  size_t part = 0;
  // Set by feed_read when it refuses more input; read() reports it in preference to the generic
  // malformed.
  Failure failure = Failure::none;
  // At most the last eight bytes seen, one fewer than the nine-byte marker, so a marker split
  // across two chunks is still found whole.
  std::string tail;
};

// Input callback for xmlReaderForIO: returns the count of bytes produced, 0 at the end of the
// entry, -1 to abort. Once it has refused, it keeps refusing, so the parser never gets bytes past
// the refusal.
int feed_read(void* ctx, char* buf, int len) {
  auto* f = static_cast<Feed*>(ctx);
  if (f->failure != Failure::none) {
    return -1;
  }
  // zip_fread inflates on demand; n is what was actually produced, not what the entry's header
  // claims.
  zip_int64_t n = zip_fread(f->file, buf, static_cast<zip_uint64_t>(len));
  if (n < 0) {
    f->failure = Failure::malformed;
    return -1;
  }
  auto count = static_cast<size_t>(n);
  f->part += count;
  f->inflated += count;
  // The counts are checked before the bytes reach the parser, so a part is stopped within one
  // chunk of its limit. Example: max_part 100 and chunks of 64 bytes; the second chunk makes part
  // 128 and the read ends as inflates_too_far.
  if (f->part > f->limits.max_part || f->inflated > f->limits.max_inflated) {
    f->failure = Failure::inflates_too_far;
    return -1;
  }
  // The marker may straddle two reads: keep the last few bytes of the previous one.
  std::string window = f->tail;
  window.append(buf, count);
  // Raw byte search over the old tail plus this chunk, so "<!DOC" ending one chunk and "TYPE"
  // starting the next are found together. Any occurrence stops the read, even inside a comment or
  // CDATA.
  if (window.find("<!DOCTYPE") != std::string::npos) {
    f->failure = Failure::doctype;
    return -1;
  }
  // Keeps the last eight bytes of the window, or the whole window when it is shorter.
  f->tail = window.substr(window.size() > 8 ? window.size() - 8 : 0);
  return static_cast<int>(n);
}

// Nothing to release here: the zip entry belongs to read()'s unique_ptr.
int feed_close(void*) { return 0; }

// Owns the libzip handle over the caller's bytes. open must succeed before has or read is used.
// The buffer source reads data in place without taking ownership (freep 0), so data must outlive
// the Archive.
class Archive {
 public:
  // zip_discard closes without writing anything back, matching the read-only open.
  ~Archive() {
    if (m_zip != nullptr) {
      zip_discard(m_zip);
    }
  }

  // Rejects the archive up front for too many entries or any encrypted entry, before a single part
  // is inflated.
  Failure open(std::string_view data, const Limits& limits) {
    m_limits = &limits;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
    if (src == nullptr) {
      zip_error_fini(&err);
      return Failure::malformed;
    }
    m_zip = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (m_zip == nullptr) {
      // After zip_open_from_source fails the source still belongs to the caller and is freed here;
      // after success it belongs to m_zip.
      zip_source_free(src);
      return Failure::malformed;
    }
    zip_int64_t entries = zip_get_num_entries(m_zip, 0);
    if (entries < 0) {
      return Failure::malformed;
    }
    // Checked before the per-entry loop, so an oversized central directory is never walked.
    if (static_cast<size_t>(entries) > limits.max_entries) {
      return Failure::too_many_entries;
    }
    for (zip_int64_t i = 0; i < entries; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
        return Failure::malformed;
      }
      // Only a stat that reports an encryption method, and a method other than none, counts as
      // encrypted.
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
        return Failure::encrypted_entry;
      }
    }
    return Failure::none;
  }

  // Exact, case-sensitive name lookup; read_xlsx uses it to skip optional parts that read() would
  // report as malformed.
  bool has(const std::string& name) const { return zip_name_locate(m_zip, name.c_str(), 0) >= 0; }

  // Streams one part through the handler.
  Failure read(const std::string& name, Handler& h) {
    // A missing part is malformed here, so callers check has() first for parts that may be absent.
    zip_int64_t index = zip_name_locate(m_zip, name.c_str(), 0);
    if (index < 0) {
      return Failure::malformed;
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!file) {
      return Failure::malformed;
    }
    // A process-wide libxml2 setting, so it also holds for every later parse.
    xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
    // The reader keeps a pointer to this Feed. Destruction runs in reverse order: reader first,
    // then feed, then file. So the reader never calls feed_read after feed or the entry is gone.
    Feed feed{file.get(), *m_limits, m_inflated};
    // No entity substitution, no DTD loading, no network, and never the "huge" option: the
    // parser's own depth and size limits stay on.
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForIO(feed_read, feed_close, &feed, nullptr, nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeTextReader);
    if (!reader) {
      // A reader that could not start may already have pulled a chunk through feed_read, so that
      // refusal (size or doctype) is reported instead of malformed.
      return feed.failure != Failure::none ? feed.failure : Failure::malformed;
    }
    xmlTextReaderSetErrorHandler(reader.get(), ignore_reader_error, nullptr);
    xmlTextReaderPtr r = reader.get();
    int ret;
    // 1 means a node was read, 0 the end of the input, -1 an error; the loop stops on either of
    // the last two.
    while ((ret = xmlTextReaderRead(r)) == 1) {
      switch (xmlTextReaderNodeType(r)) {
        case XML_READER_TYPE_ELEMENT: {
          // Captured before start runs. The reader gives no END_ELEMENT node for an empty element,
          // so end is called here straight after start.
          bool empty = xmlTextReaderIsEmptyElement(r) == 1;
          auto name_ = sv(xmlTextReaderConstLocalName(r));
          auto ns = sv(xmlTextReaderConstNamespaceUri(r));
          h.start(name_, ns, r);
          if (empty) {
            h.end(name_, ns);
          }
          break;
        }
        case XML_READER_TYPE_END_ELEMENT:
          h.end(sv(xmlTextReaderConstLocalName(r)), sv(xmlTextReaderConstNamespaceUri(r)));
          break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
          h.text(sv(xmlTextReaderConstValue(r)));
          break;
        // A DOCTYPE node that reaches the reader despite feed_read's byte search still ends the
        // read.
        case XML_READER_TYPE_DOCUMENT_TYPE:
          return Failure::doctype;
        default:
          break;
      }
      if (h.failure != Failure::none) {
        return h.failure;
      }
    }
    // -1 comes either from a refusal in feed_read or from a parse error; the Feed's own reason
    // wins when it is set.
    if (ret != 0) {
      return feed.failure != Failure::none ? feed.failure : Failure::malformed;
    }
    return Failure::none;
  }

 private:
  zip_t* m_zip = nullptr;
  const Limits* m_limits = nullptr;
  // Starts at zero and is never reset, so it sums the bytes inflated by every read of this
  // archive.
  size_t m_inflated = 0;
};

// Collects text with the overall cap.
class TextSink {
 public:
  // The cap is checked after appending, so the text can pass it by one chunk before add returns
  // false; each caller turns false into text_too_large.
  explicit TextSink(size_t cap) : m_cap(cap) {}
  bool add(std::string_view s) {
    m_text.append(s);
    return m_text.size() <= m_cap;
  }
  // A mutable reference, so DocxHandler can trim trailing spaces and tabs in place and take() can
  // move the text out.
  std::string& text() { return m_text; }

 private:
  size_t m_cap;
  std::string m_text;
};

// word/document.xml: paragraphs as lines, tabs and breaks kept, table rows as lines of
// tab-separated cells, deleted and moved-away text left out (inserted text stays).
class DocxHandler : public Handler {
 public:
  explicit DocxHandler(size_t cap) : m_sink(cap) {}

  // While m_skip is above zero, only the depth of the skipped subtree is tracked: a non-empty
  // element adds one level.
  void start(std::string_view name, std::string_view ns, xmlTextReaderPtr r) override {
    if (m_skip > 0) {
      m_skip += xmlTextReaderIsEmptyElement(r) == 1 ? 0 : 1;
      return;
    }
    // mc:Fallback repeats the content of the mc:Choice beside it, so skipping it keeps a text
    // box's words from appearing twice.
    if (name == "Fallback" && ns == k_compat_ns) {
      // The same content again for older readers (text boxes): read it once.
      m_skip = xmlTextReaderIsEmptyElement(r) == 1 ? 0 : 1;
      return;
    }
    if (!in(ns, k_word_ns)) {
      return;
    }
    // Revisions that were deleted or moved away, property blocks, field instructions and the table
    // grid hold no visible text, so each one's whole subtree is skipped.
    if (name == "del" || name == "moveFrom" || name == "pPr" || name == "rPr" ||
        name == "instrText" || name == "delText" || name == "sectPr" || name == "tblPr" ||
        name == "trPr" || name == "tcPr" || name == "tblGrid") {
      m_skip = xmlTextReaderIsEmptyElement(r) == 1 ? 0 : 1;
    } else if (name == "t") {
      m_in_text = true;
    } else if (name == "tab") {
      add("\t");
    } else if (name == "br" || name == "cr") {
      add("\n");
    } else if (name == "noBreakHyphen") {
      add("-");
    } else if (name == "tc") {
      ++m_cells;
    }
  }

  void end(std::string_view name, std::string_view ns) override {
    if (m_skip > 0) {
      --m_skip;
      return;
    }
    if (!in(ns, k_word_ns)) {
      return;
    }
    std::string& t = m_sink.text();
    if (name == "t") {
      m_in_text = false;
    } else if (name == "p") {
      // Example: a cell with paragraphs "a" and "b" collects "a b ". At the cell's end the
      // trailing space is trimmed and a tab added, giving "a b\t".
      add(m_cells > 0 ? " " : "\n");
    } else if (name == "tc") {
      while (!t.empty() && t.back() == ' ') {
        t.pop_back();
      }
      add("\t");
      --m_cells;
    } else if (name == "tr") {
      while (!t.empty() && t.back() == '\t') {
        t.pop_back();
      }
      add("\n");
    }
  }

  void text(std::string_view s) override {
    if (m_skip == 0 && m_in_text) {
      add(s);
    }
  }

  // Moves the text out, so call it once, after the read has finished.
  std::string take() { return std::move(m_sink.text()); }

 private:
  // Only records the failure; Archive::read stops after the current node.
  void add(std::string_view s) {
    if (!m_sink.add(s)) {
      failure = Failure::text_too_large;
    }
  }
  TextSink m_sink;
  int m_skip = 0;
  int m_cells = 0;
  bool m_in_text = false;
};

// A sheet's shown name and its relationship id; read_xlsx resolves the id to a part path through
// RelsHandler.
struct SheetRef {
  std::string name;
  std::string rel;
};

class WorkbookHandler : public Handler {
 public:
  void start(std::string_view name, std::string_view ns, xmlTextReaderPtr r) override {
    if (!in(ns, k_sheet_ns)) {
      return;
    }
    if (name == "sheet") {
      // Sheets keep workbook order, which becomes the order of the output sections.
      sheets.push_back({attribute(r, "name"), relationship_id(r)});
    } else if (name == "workbookPr") {
      std::string v = attribute(r, "date1904");
      // One flag for the whole workbook: every date cell is formatted in the 1904 system when it
      // is set.
      date1904 = v == "1" || v == "true";
    }
  }
  void end(std::string_view, std::string_view) override {}
  void text(std::string_view) override {}
  std::vector<SheetRef> sheets;
  bool date1904 = false;
};

class RelsHandler : public Handler {
 public:
  void start(std::string_view name, std::string_view, xmlTextReaderPtr r) override {
    // Any element named Relationship counts, whatever its namespace. External targets are dropped,
    // so only parts inside the archive are looked up; a repeated Id keeps the last Target.
    if (name == "Relationship" && attribute(r, "TargetMode") != "External") {
      targets[attribute(r, "Id")] = attribute(r, "Target");
    }
  }
  void end(std::string_view, std::string_view) override {}
  void text(std::string_view) override {}
  std::map<std::string, std::string> targets;
};

// Shared strings: each <si> is one string, made of its <t> runs; phonetic runs left out.
class SharedStringsHandler : public Handler {
 public:
  // The cap bounds the bytes of all shared strings together; the sheet text has its own cap.
  explicit SharedStringsHandler(size_t cap) : m_cap(cap) {}
  void start(std::string_view name, std::string_view ns, xmlTextReaderPtr r) override {
    if (!in(ns, k_sheet_ns)) {
      return;
    }
    if (name == "si") {
      // Each si adds an entry even when it holds no text, so a cell's index still points at the
      // right position.
      strings.emplace_back();
    } else if (name == "rPh" && xmlTextReaderIsEmptyElement(r) != 1) {
      m_phonetic = true;
    } else if (name == "t" && !m_phonetic) {
      m_in_text = true;
    }
  }
  void end(std::string_view name, std::string_view ns) override {
    if (!in(ns, k_sheet_ns)) {
      return;
    }
    if (name == "rPh") {
      m_phonetic = false;
    } else if (name == "t") {
      m_in_text = false;
    }
  }
  void text(std::string_view s) override {
    // Text before the first si has no entry to join and is dropped.
    if (m_in_text && !strings.empty()) {
      strings.back().append(s);
      m_size += s.size();
      if (m_size > m_cap) {
        failure = Failure::text_too_large;
      }
    }
  }
  std::vector<std::string> strings;

 private:
  size_t m_cap;
  size_t m_size = 0;
  bool m_phonetic = false;
  bool m_in_text = false;
};

// Whether a number format shows a date or time: the built-in ones by id, custom ones by
// their date letters outside quoted text, escapes and bracketed sections.
bool is_date_format_code(std::string_view code) {
  // Examples: "yyyy-mm-dd" is a date at its first 'y'. "0.00\"d\"" is not, since the d is quoted.
  // "[Red]0" is not, since the d sits inside brackets.
  bool quoted = false;
  bool bracket = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (bracket) {
      bracket = c != ']';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips one character, so "#,##0_)" passes over the ')'; at the end of the code the loop
      // then stops.
      ++i;  // the next character is literal, padding or fill
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

class StylesHandler : public Handler {
 public:
  void start(std::string_view name, std::string_view ns, xmlTextReaderPtr r) override {
    if (!in(ns, k_sheet_ns)) {
      return;
    }
    if (name == "numFmt") {
      // atoi gives 0 for a missing or non-numeric id; a later numFmt with the same id replaces the
      // earlier one.
      int id = std::atoi(attribute(r, "numFmtId").c_str());
      custom[id] = is_date_format_code(attribute(r, "formatCode"));
    } else if (name == "cellXfs") {
      // Only xf elements inside cellXfs are cell styles; an empty cellXfs opens no section.
      m_in_xfs = xmlTextReaderIsEmptyElement(r) != 1;
    } else if (name == "xf" && m_in_xfs) {
      // The position in formats is the style index that a cell's s attribute refers to.
      formats.push_back(std::atoi(attribute(r, "numFmtId").c_str()));
    }
  }
  void end(std::string_view name, std::string_view ns) override {
    if (in(ns, k_sheet_ns) && name == "cellXfs") {
      m_in_xfs = false;
    }
  }
  void text(std::string_view) override {}

  // A style past the end of the list is not a date. A custom format for the id decides first;
  // otherwise only the fixed built-in id ranges below count.
  bool is_date_style(size_t style) const {
    if (style >= formats.size()) {
      return false;
    }
    int id = formats[style];
    if (auto it = custom.find(id); it != custom.end()) {
      return it->second;
    }
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
  }

  std::map<int, bool> custom;
  std::vector<int> formats;

 private:
  bool m_in_xfs = false;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  // Moves day zero to a 1 March so the leap day ends each year, then splits into 400-year eras of
  // 146097 days. Example: z = 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month
  // 1, year 1970.
  z += 719468;
  // Rounds the division toward minus infinity, so days before the shifted epoch fall into negative
  // eras.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long yy = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February of the following civil
  // year, hence the + 1 on the year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// A spreadsheet serial as "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or "HH:MM[:SS]". The 1900
// system counts a 29 February 1900 that never was, so serials after it are one day ahead.
std::string format_serial(double serial, bool date1904) {
  // NaN, infinities, negatives and anything past the upper bound are printed as plain numbers with
  // %g rather than as dates.
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", serial);
    return buf;
  }
  auto whole = static_cast<long long>(std::floor(serial));
  // The fraction of a day is rounded to whole seconds. Serial 1.9999999 gives 86400 seconds, which
  // is carried into day 2 at 00:00.
  auto seconds =
      static_cast<long long>(std::llround((serial - static_cast<double>(whole)) * 86400));
  if (seconds >= 86400) {
    ++whole;
    seconds -= 86400;
  }
  // Days from 1970-01-01 to each system's day zero.
  long long days = date1904 ? whole - 24107 : (whole >= 61 ? whole - 25569 : whole - 25568);
  char buf[48];
  std::string out;
  // In the 1900 system a whole part of 0 means a time alone, so serial 0.5 becomes "12:00". In the
  // 1904 system day 0 is a real date.
  if (whole > 0 || date1904) {
    int y;
    unsigned m;
    unsigned d;
    civil_from_days(days, y, m, d);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    out = buf;
  }
  // Seconds appear only when the time is not a whole minute: 0.75 gives "18:00". A date and a time
  // are joined by one space.
  if (seconds > 0) {
    if (seconds % 60 != 0) {
      std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                    seconds % 60);
    } else {
      std::snprintf(buf, sizeof buf, "%02lld:%02lld", seconds / 3600, seconds / 60 % 60);
    }
    out += out.empty() ? "" : " ";
    out += buf;
  }
  // Reached empty only in the 1900 system for a serial whose whole part is 0 and whose fraction
  // rounds to 0 seconds.
  return out.empty() ? "1900-01-00" : out;
}

// A worksheet: one line per row, its cells' shown values separated by tabs.
class SheetHandler : public Handler {
 public:
  // Holds references to the shared strings and the styles, so both must outlive this handler;
  // read_xlsx keeps them alive for its whole sheet loop.
  SheetHandler(const std::vector<std::string>& shared, const StylesHandler& styles, bool date1904,
               size_t cap)
      : m_shared(shared), m_styles(styles), m_date1904(date1904), m_sink(cap) {}

  void start(std::string_view name, std::string_view ns, xmlTextReaderPtr r) override {
    if (!in(ns, k_sheet_ns)) {
      return;
    }
    if (name == "row") {
      m_row.clear();
    } else if (name == "c") {
      // Per-cell state is reset at each c start and turned into shown text at the c end.
      m_type = attribute(r, "t");
      m_style = static_cast<size_t>(std::atol(attribute(r, "s").c_str()));
      m_value.clear();
      m_inline.clear();
    } else if (name == "v") {
      m_in = In::value;
    } else if (name == "rPh" && xmlTextReaderIsEmptyElement(r) != 1) {
      m_phonetic = true;
    } else if (name == "t" && !m_phonetic) {
      m_in = In::inline_text;
    }
  }

  void end(std::string_view name, std::string_view ns) override {
    if (!in(ns, k_sheet_ns)) {
      return;
    }
    if (name == "v" || name == "t") {
      m_in = In::nothing;
    } else if (name == "rPh") {
      m_phonetic = false;
    } else if (name == "c") {
      // Empty cells are dropped rather than kept as empty fields: a row with "x", an empty cell,
      // then "z" gives "x\tz". Columns therefore need not line up between rows.
      std::string shown = cell_text();
      if (!shown.empty()) {
        m_row.push_back(std::move(shown));
      }
    } else if (name == "row" && !m_row.empty()) {
      std::string line;
      for (size_t i = 0; i < m_row.size(); ++i) {
        line += (i > 0 ? "\t" : "") + m_row[i];
      }
      line += '\n';
      if (!m_sink.add(line)) {
        failure = Failure::text_too_large;
      }
    }
  }

  void text(std::string_view s) override {
    if (m_in == In::value) {
      m_value.append(s);
    } else if (m_in == In::inline_text) {
      m_inline.append(s);
    }
    // A per-cell bound of 1 MiB over value and inline text together, separate from the sheet's
    // cap.
    if (m_value.size() + m_inline.size() > 1u << 20) {
      failure = Failure::text_too_large;  // no cell holds that much; a hostile one might
    }
  }

  std::string take() { return std::move(m_sink.text()); }

 private:
  // The shared-string index is parsed with from_chars; an unparsable or out-of-range index shows
  // as nothing.
  std::string cell_text() const {
    if (m_type == "s") {
      size_t i = 0;
      auto r = std::from_chars(m_value.data(), m_value.data() + m_value.size(), i);
      return r.ec == std::errc() && i < m_shared.size() ? m_shared[i] : std::string();
    }
    if (m_type == "inlineStr") {
      return m_inline;
    }
    if (m_type == "b") {
      // "1" shows TRUE, and any other non-empty value FALSE.
      return m_value.empty() ? std::string() : (m_value == "1" ? "TRUE" : "FALSE");
    }
    // Only numeric cells with a date style are converted; a value that does not parse as a double
    // is shown as written.
    if ((m_type.empty() || m_type == "n") && !m_value.empty() && m_styles.is_date_style(m_style)) {
      double serial = 0;
      auto r = std::from_chars(m_value.data(), m_value.data() + m_value.size(), serial);
      if (r.ec == std::errc()) {
        return format_serial(serial, m_date1904);
      }
    }
    return m_value;  // numbers, formula results ("str"), errors ("e") and ISO dates ("d")
  }

  enum class In { nothing, value, inline_text };
  const std::vector<std::string>& m_shared;
  const StylesHandler& m_styles;
  bool m_date1904;
  TextSink m_sink;
  std::vector<std::string> m_row;
  std::string m_type;
  size_t m_style = 0;
  std::string m_value;
  std::string m_inline;
  In m_in = In::nothing;
  bool m_phonetic = false;
};

// A target starting with '/' is taken from the archive root; any other is joined to "xl/".
// Example: "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
std::string part_path(std::string target) {
  if (!target.empty() && target[0] == '/') {
    return target.substr(1);
  }
  return "xl/" + target;
}

// An Extracted with no sections that carries only the failure.
Extracted fail(Failure f) {
  Extracted out;
  out.failure = f;
  return out;
}

// The whole body becomes one section with an empty label. A body without readable text fails as
// no_text rather than giving an empty section.
Extracted read_docx(Archive& zip, const Limits& limits) {
  DocxHandler doc(limits.max_text);
  if (Failure f = zip.read("word/document.xml", doc); f != Failure::none) {
    return fail(f);
  }
  Extracted out;
  std::string text = doc.take();
  if (!has_readable_text(text)) {
    return fail(Failure::no_text);
  }
  out.sections.push_back({"", std::move(text)});
  return out;
}

// Reads the workbook and its relationships, then the optional shared strings and styles, all
// before any sheet, since cells refer to them. A missing workbook or relationships part fails as
// malformed through read().
Extracted read_xlsx(Archive& zip, const Limits& limits) {
  WorkbookHandler book;
  if (Failure f = zip.read("xl/workbook.xml", book); f != Failure::none) {
    return fail(f);
  }
  RelsHandler rels;
  if (Failure f = zip.read("xl/_rels/workbook.xml.rels", rels); f != Failure::none) {
    return fail(f);
  }
  SharedStringsHandler shared(limits.max_text);
  if (zip.has("xl/sharedStrings.xml")) {
    if (Failure f = zip.read("xl/sharedStrings.xml", shared); f != Failure::none) {
      return fail(f);
    }
  }
  StylesHandler styles;
  if (zip.has("xl/styles.xml")) {
    if (Failure f = zip.read("xl/styles.xml", styles); f != Failure::none) {
      return fail(f);
    }
  }
  Extracted out;
  size_t total = 0;
  // A sheet with no relationship target, or whose part is missing, is skipped without failing.
  for (const auto& sheet : book.sheets) {
    auto target = rels.targets.find(sheet.rel);
    if (target == rels.targets.end()) {
      continue;
    }
    std::string path = part_path(target->second);
    if (!zip.has(path)) {
      continue;
    }
    // Each sheet's cap is what remains of max_text after earlier sheets. Example: max_text 100 and
    // a first sheet of 60 bytes leave 40 for the second. An overrun fails the whole read, so total
    // never passes max_text.
    SheetHandler cells(shared.strings, styles, book.date1904, limits.max_text - total);
    if (Failure f = zip.read(path, cells); f != Failure::none) {
      return fail(f);
    }
    std::string text = cells.take();
    total += text.size();
    // A sheet without readable text is left out, though its bytes still count toward total.
    if (has_readable_text(text)) {
      out.sections.push_back({sheet.name, std::move(text)});
    }
  }
  // Fails only when no sheet at all had readable text.
  if (out.sections.empty()) {
    return fail(Failure::no_text);
  }
  return out;
}

}  // namespace

// Opens the archive, then picks the reader by both the expected extension and which main part is
// present. A DOCX named as xlsx, or the reverse, fails as name_mismatch; a ZIP with neither part
// as malformed. With both parts present, the extension decides.
Extracted extract_office(std::string_view data, std::string_view extension, const Limits& limits) {
  Archive zip;
  if (Failure f = zip.open(data, limits); f != Failure::none) {
    return fail(f);
  }
  bool docx = zip.has("word/document.xml");
  bool xlsx = zip.has("xl/workbook.xml");
  if (extension == "docx" && docx) {
    return read_docx(zip, limits);
  }
  if (extension == "xlsx" && xlsx) {
    return read_xlsx(zip, limits);
  }
  return fail(docx || xlsx ? Failure::name_mismatch : Failure::malformed);
}

}  // namespace ruvo::server::extract
