#pragma once
// An answer's Markdown as a small tree that the Word, Excel and PDF writers walk. It is parsed
// once (GitHub-flavoured: tables, strikethrough, autolinks, task lists); raw HTML is kept as the
// text the user wrote, never interpreted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::documents {

/// Inline emphasis, as bits of Run::marks.
enum Mark : std::uint8_t {
  k_bold = 1,
  k_italic = 2,
  k_strike = 4,
  k_code = 8,
};

/// A stretch of text with one look. A hard line break is a "\n" inside `text`. `link` holds
/// the target when the run is the text of a link (any scheme; writers decide what to honour).
struct Run {
  std::string text;
  std::uint8_t marks = 0;
  std::string link;
};
using Inlines = std::vector<Run>;

struct Block;
using Blocks = std::vector<Block>;

struct Block {
  enum class Kind { Paragraph, Heading, Code, Quote, List, Table, Rule };
  Kind kind = Kind::Paragraph;
  int level = 0;              // Heading: 1..6
  Inlines inlines;            // Paragraph, Heading
  std::string text;           // Code: the literal lines, without the closing line break
  Blocks children;            // Quote
  bool ordered = false;       // List
  int start = 1;              // List: the first number of an ordered list
  std::vector<Blocks> items;  // List
  std::vector<std::vector<Inlines>> rows;  // Table: rows[0] is the header; rows are padded
};

struct Document {
  Blocks blocks;
};

/// Parses Markdown. Never fails: anything cmark cannot place becomes text. Invalid UTF-8 is
/// replaced, and control characters other than tab and line break are dropped.
Document parse_markdown(std::string_view markdown);

/// The text of runs joined, marks dropped.
std::string plain_text(const Inlines& inlines);

/// Valid UTF-8 without C0 controls (tab and line breaks kept): safe inside XML and for fonts.
std::string clean_text(std::string_view in);

/// True for http, https and mailto targets (case-insensitive scheme): the only ones documents
/// turn into live links.
bool is_safe_link(std::string_view url);

/// A link target as a URI: spaces, controls, non-ASCII bytes and the characters URIs forbid
/// are percent-encoded, so office suites and PDF readers accept it.
std::string uri_escape(std::string_view url);

}  // namespace ruvo::server::documents
