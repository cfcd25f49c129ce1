/*
 * Maps a format name to its enum, media type and file extension, and builds the
 * Content-Disposition value for the download. generate parses the Markdown once and hands the same
 * Document to the writer chosen by the format.
 */
#include <cctype>

#include "documents/writers.h"

namespace ruvo::server::documents {

// Matches only the exact lowercase names, so "DOCX" or " pdf" gives nullopt.
std::optional<Format> parse_format(std::string_view name) {
  if (name == "docx") {
    return Format::Docx;
  }
  if (name == "xlsx") {
    return Format::Xlsx;
  }
  if (name == "pdf") {
    return Format::Pdf;
  }
  return std::nullopt;
}

const char* media_type(Format format) {
  switch (format) {
    case Format::Docx:
      return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case Format::Xlsx:
      return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    case Format::Pdf:
      return "application/pdf";
  }
  // Reached only by a value outside the three enumerators, since every named case returns.
  return "application/octet-stream";
}

const char* extension(Format format) {
  switch (format) {
    case Format::Docx:
      return "docx";
    case Format::Xlsx:
      return "xlsx";
    case Format::Pdf:
      return "pdf";
  }
  return "bin";
}

// Drops control bytes and characters that file systems reject, trims spaces and dots from both
// ends, keeps at most 80 code points and falls back to a default name. It then appends the
// extension and emits two names. The quoted ASCII one has one '_' per non-ASCII character. The
// filename* one is UTF-8 percent-encoded. Example: "Año" gives filename="A_o.docx" and
// filename*=UTF-8''A%C3%B1o.docx.
std::string attachment_disposition(std::string_view title, Format format) {
  std::string name;
  for (char c : clean_text(title)) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      continue;
    }
    name += c;
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
    name.pop_back();
  }
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) {
    name.erase(0, 1);
  }
  // At most 80 characters, cut on a character boundary.
  size_t chars = 0;
  size_t cut = 0;
  // Each step moves past one lead byte and its continuation bytes, so the cut never splits a UTF-8
  // sequence.
  while (cut < name.size() && chars < 80) {
    ++cut;
    while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      ++cut;
    }
    ++chars;
  }
  name.resize(cut);
  if (name.empty()) {
    name = "documento ruvo";
  }
  name += std::string(".") + extension(format);
  std::string ascii;
  std::string encoded;
  static const char* k_hex = "0123456789ABCDEF";
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      ascii += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      ascii += '_';
    }
    if (std::isalnum(c) ||
        std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += k_hex[c >> 4];
      encoded += k_hex[c & 15];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// The writer's Result is returned unchanged, error included.
Result<std::string> generate(Format format, std::string_view markdown, std::string_view title) {
  Document doc = parse_markdown(markdown);
  switch (format) {
    case Format::Docx:
      return write_docx(doc, title);
    case Format::Xlsx:
      return write_xlsx(doc, title);
    case Format::Pdf:
      return write_pdf(doc, title);
  }
  return Error{"Formato desconocido."};
}

}  // namespace ruvo::server::documents
