#include "documents/writers.h"

namespace ruvo::server::documents {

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
