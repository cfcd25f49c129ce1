#pragma once
// Word, Excel and PDF files made from an answer's Markdown. Each writer is a pure function of
// the parsed document and the title; none shares state with another call, so generations run
// side by side.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "documents/markdown.h"

namespace ruvo::server::documents {

enum class Format { Docx, Xlsx, Pdf };

/// "docx", "xlsx" or "pdf"; nothing for anything else.
std::optional<Format> parse_format(std::string_view name);
/// The media type a reply carries for the format.
const char* media_type(Format format);
/// "docx", "xlsx" or "pdf".
const char* extension(Format format);

/// A WordprocessingML package: headings, lists, tables, code, links; the title in its
/// properties.
Result<std::string> write_docx(const Document& doc, std::string_view title);
/// A workbook with one sheet per table (or one sheet of the text when there is none).
Result<std::string> write_xlsx(const Document& doc, std::string_view title);
/// An A4 PDF with selectable text, clickable links and embedded fonts.
Result<std::string> write_pdf(const Document& doc, std::string_view title);

/// A Content-Disposition value naming the file after the title: characters that file systems
/// or the header itself cannot hold are dropped, an ASCII fallback comes first and the UTF-8
/// name second; an empty title gives "documento ruvo".
std::string attachment_disposition(std::string_view title, Format format);

/// Parses `markdown` once and hands it to the format's writer.
Result<std::string> generate(Format format, std::string_view markdown, std::string_view title);

}  // namespace ruvo::server::documents
