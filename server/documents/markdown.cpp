/*
 * Parses Markdown with cmark-gfm, with tables, strikethrough, autolinks and task lists, into the
 * Document of Blocks and Inlines that the writers consume. Block nesting is counted. Quotes and
 * lists past k_max_block_depth are flattened into sibling leaf blocks, and inline nesting past
 * k_max_inline_depth becomes plain text; both are gathered with cmark's iterator rather than by
 * recursion. Adjacent text with the same marks and link merges into one Run. clean_text,
 * is_safe_link and uri_escape are text helpers shared with the writers.
 */
#include "documents/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace ruvo::server::documents {

namespace {

// Several requests may parse at once, so registration runs exactly once, through call_once.
void register_extensions() {
  // The extension registry is process-wide and its setup is not guarded by the library.
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// Deleters that let unique_ptr free the parser and the tree on every return path.
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

// Deeper nesting than this is kept as text at the last level: the writers recurse, and office
// suites show at most nine list levels anyway.
constexpr int k_max_block_depth = 8;
constexpr int k_max_inline_depth = 64;

bool type_is(cmark_node* n, const char* name) {
  const char* t = cmark_node_get_type_string(n);
  return t != nullptr && std::strcmp(t, name) == 0;
}

// A node without a literal gives an empty string. A literal is passed through clean_text, so it is
// valid UTF-8 without control bytes.
std::string literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? clean_text(s) : std::string();
}

// Empty text is dropped, so no empty runs appear. Text with the same marks and link as the last
// run extends it. Example: plain "a" then plain "b" give one run "ab".
void append(Inlines& out, std::string text, std::uint8_t marks, const std::string& link) {
  if (text.empty()) {
    return;
  }
  if (!out.empty() && out.back().marks == marks && out.back().link == link) {
    out.back().text += text;
    return;
  }
  out.push_back(Run{std::move(text), marks, link});
}

void collect_inlines(cmark_node* node, std::uint8_t marks, const std::string& link, Inlines& out,
                     int depth);

// Each child is visited at depth + 1, so top-level inline children of a block start at depth 1.
void collect_children(cmark_node* node, std::uint8_t marks, const std::string& link, Inlines& out,
                      int depth = 0) {
  for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
    collect_inlines(c, marks, link, out, depth + 1);
  }
}

// The literal text below a node, gathered without recursion.
std::string flat_text(cmark_node* node) {
  std::string text;
  cmark_iter* it = cmark_iter_new(node);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_literal(n) != nullptr) {
      text += literal(n);
    } else if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_SOFTBREAK) {
      text += ' ';
    }
  }
  cmark_iter_free(it);
  return text;
}

void collect_inlines(cmark_node* node, std::uint8_t marks, const std::string& link, Inlines& out,
                     int depth) {
  // Past the limit the whole subtree becomes one run with the marks and link reached so far.
  if (depth > k_max_inline_depth) {
    append(out, flat_text(node), marks, link);
    return;
  }
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    // Inline HTML is kept as literal text and never interpreted.
    case CMARK_NODE_HTML_INLINE:
      append(out, literal(node), marks, link);
      return;
    case CMARK_NODE_CODE:
      append(out, literal(node), marks | k_code, link);
      return;
    case CMARK_NODE_SOFTBREAK:
      append(out, " ", marks, link);
      return;
    case CMARK_NODE_LINEBREAK:
      append(out, "\n", marks, link);
      return;
    case CMARK_NODE_EMPH:
      collect_children(node, marks | k_italic, link, out, depth);
      return;
    case CMARK_NODE_STRONG:
      collect_children(node, marks | k_bold, link, out, depth);
      return;
    case CMARK_NODE_LINK: {
      const char* url = cmark_node_get_url(node);
      // The link's URL replaces any outer link for its children. A missing URL gives an empty
      // link, which the writers treat as unlinked.
      collect_children(node, marks, url ? clean_text(url) : std::string(), out, depth);
      return;
    }
    case CMARK_NODE_IMAGE: {
      // A document cannot fetch the picture; its description stands in for it.
      Inlines alt;
      // The alt text is gathered apart, so an image without one can fall back to its URL as
      // visible text.
      collect_children(node, marks, link, alt, depth);
      if (alt.empty()) {
        const char* url = cmark_node_get_url(node);
        append(out, url ? clean_text(url) : std::string(), marks, link);
      }
      // The alt runs are re-appended one by one, so they can merge with the text before the image.
      for (auto& r : alt) {
        append(out, std::move(r.text), r.marks, r.link);
      }
      return;
    }
    default:
      // Strikethrough comes from an extension with no fixed node enum, so it is matched by its
      // type name. Any other unknown node passes its children through unchanged.
      if (type_is(node, "strikethrough")) {
        collect_children(node, marks | k_strike, link, out, depth);
      } else {
        collect_children(node, marks, link, out, depth);
      }
      return;
  }
}

Inlines inlines_of(cmark_node* node) {
  Inlines out;
  collect_children(node, 0, std::string(), out);
  return out;
}

// Strips every trailing '\n' and '\r', not just one, so a code block's closing newline leaves no
// blank last line.
std::string without_final_newline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

void collect_blocks(cmark_node* parent, Blocks& out, int depth);

// Pads every row with empty cells to the widest row, so all rows have the same cell count. A table
// with no rows or no cells is dropped. The Word writer relies on both rules.
void collect_table(cmark_node* table, Blocks& out) {
  Block b;
  b.kind = Block::Kind::Table;
  size_t width = 0;
  for (cmark_node* row = cmark_node_first_child(table); row; row = cmark_node_next(row)) {
    std::vector<Inlines> cells;
    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
      cells.push_back(inlines_of(cell));
    }
    width = std::max(width, cells.size());
    b.rows.push_back(std::move(cells));
  }
  for (auto& r : b.rows) {
    r.resize(width);
  }
  if (!b.rows.empty() && width > 0) {
    out.push_back(std::move(b));
  }
}

void collect_list(cmark_node* list, Blocks& out, int depth) {
  Block b;
  b.kind = Block::Kind::List;
  b.ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
  // Bullet lists always get start 1; only ordered lists read the number from the source.
  b.start = b.ordered ? cmark_node_get_list_start(list) : 1;
  for (cmark_node* item = cmark_node_first_child(list); item; item = cmark_node_next(item)) {
    Blocks content;
    collect_blocks(item, content, depth + 1);
    if (type_is(item, "tasklist")) {
      // A task item gets a ballot-box glyph as an unmarked run at the start of its first
      // paragraph. An empty item, or one that opens with another block, first gets an empty
      // paragraph (a default Block) to hold it.
      std::string box = cmark_gfm_extensions_get_tasklist_item_checked(item) ? "☑ " : "☐ ";
      if (content.empty() || content.front().kind != Block::Kind::Paragraph) {
        content.insert(content.begin(), Block{});
      }
      auto& first = content.front().inlines;
      first.insert(first.begin(), Run{box, 0, {}});
    }
    b.items.push_back(std::move(content));
  }
  out.push_back(std::move(b));
}

void collect_block(cmark_node* node, Blocks& out, int depth);

// Every leaf block below a container, in order and side by side, found without recursion:
// nesting past the limit may be arbitrarily deep.
void flatten_blocks(cmark_node* container, Blocks& out) {
  cmark_iter* it = cmark_iter_new(container);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (ev != CMARK_EVENT_ENTER || n == container) {
      continue;
    }
    cmark_node_type t = cmark_node_get_type(n);
    bool leaf = t == CMARK_NODE_PARAGRAPH || t == CMARK_NODE_HEADING ||
                t == CMARK_NODE_CODE_BLOCK || t == CMARK_NODE_HTML_BLOCK ||
                t == CMARK_NODE_THEMATIC_BREAK || type_is(n, "table");
    if (leaf) {
      // Collected at the limit depth, so any container a leaf could hold is flattened too.
      // Resetting to the leaf's exit skips its subtree, which collect_block has already handled.
      collect_block(n, out, k_max_block_depth);
      cmark_iter_reset(it, n, CMARK_EVENT_EXIT);
    }
  }
  cmark_iter_free(it);
}

void collect_block(cmark_node* node, Blocks& out, int depth) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_PARAGRAPH: {
      Block b;
      b.inlines = inlines_of(node);
      // A paragraph whose inlines are all empty is skipped, while headings are kept even when
      // empty.
      if (!b.inlines.empty()) {
        out.push_back(std::move(b));
      }
      return;
    }
    case CMARK_NODE_HEADING: {
      Block b;
      b.kind = Block::Kind::Heading;
      b.level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
      b.inlines = inlines_of(node);
      out.push_back(std::move(b));
      return;
    }
    case CMARK_NODE_CODE_BLOCK: {
      Block b;
      b.kind = Block::Kind::Code;
      b.text = without_final_newline(literal(node));
      out.push_back(std::move(b));
      return;
    }
    // An HTML block is shown as its source text in a plain paragraph.
    case CMARK_NODE_HTML_BLOCK: {
      Block b;
      append(b.inlines, without_final_newline(literal(node)), 0, std::string());
      if (!b.inlines.empty()) {
        out.push_back(std::move(b));
      }
      return;
    }
    case CMARK_NODE_BLOCK_QUOTE: {
      // At the limit the quote's contents are flattened in place of nesting one more level.
      if (depth >= k_max_block_depth) {
        flatten_blocks(node, out);
        return;
      }
      Block b;
      b.kind = Block::Kind::Quote;
      collect_blocks(node, b.children, depth + 1);
      out.push_back(std::move(b));
      return;
    }
    case CMARK_NODE_LIST:
      if (depth >= k_max_block_depth) {
        flatten_blocks(node, out);
        return;
      }
      collect_list(node, out, depth);
      return;
    case CMARK_NODE_THEMATIC_BREAK: {
      Block b;
      b.kind = Block::Kind::Rule;
      out.push_back(std::move(b));
      return;
    }
    // The document root and unknown containers add no block of their own. Their children are
    // spliced in at the same depth.
    default:
      if (type_is(node, "table")) {
        collect_table(node, out);
      } else {
        collect_blocks(node, out, depth);
      }
      return;
  }
}

void collect_blocks(cmark_node* parent, Blocks& out, int depth) {
  for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c)) {
    collect_block(c, out, depth);
  }
}

}  // namespace

// Keeps printable ASCII, tab, LF and CR, and drops the other control bytes and DEL. Each
// well-formed UTF-8 character is copied. Each malformed sequence becomes one U+FFFD. Example:
// "\xC3(" gives U+FFFD followed by "(".
std::string clean_text(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
        if (c != 0x7f) {
          out += static_cast<char>(c);
        }
      }
      ++i;
      continue;
    }
    // 0x80–0xC1 get length 0: a stray continuation byte, or a lead that could only start an
    // overlong two-byte form.
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    unsigned cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0fu : c & 0x1fu;
    // Leads above 0xF4 could only encode values past U+10FFFF, and a sequence cut short by the end
    // of input is invalid.
    bool ok = len != 0 && c <= 0xf4 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xc0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3fu);
    }
    // Overlong forms, surrogates, values past U+10FFFF and the two non-characters that XML
    // refuses are all replaced.
    if (ok) {
      ok = !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
           !(cp >= 0xd800 && cp <= 0xdfff) && cp != 0xfffe && cp != 0xffff;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      // Skips the continuation bytes that follow a bad lead, so one malformed sequence yields a
      // single replacement character.
      while (i < n && (s[i] & 0xc0) == 0x80) {
        ++i;
      }
    }
  }
  return out;
}

std::string plain_text(const Inlines& inlines) {
  std::string out;
  for (const auto& r : inlines) {
    out += r.text;
  }
  return out;
}

bool is_safe_link(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme == "mailto") {
    return colon + 1 < url.size();
  }
  return (scheme == "http" || scheme == "https") && url.substr(colon + 1).rfind("//", 0) == 0 &&
         url.size() > colon + 3;
}

// Percent-encodes spaces, control bytes, every non-ASCII byte and the listed characters. '%'
// itself is kept, so escapes already in the URL survive. Example: "a b" gives "a%20b" and "é"
// gives "%C3%A9".
std::string uri_escape(std::string_view url) {
  static const char* k_hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("<>\"{}|\\^`'").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Document parse_markdown(std::string_view markdown) {
  register_extensions();
  // With UTF-8 validation on, cmark replaces invalid input bytes before parsing.
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8));
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    // An extension that cannot be found is skipped, and parsing goes on without that syntax.
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> root(cmark_parser_finish(parser.get()));
  Document doc;
  // A null root gives an empty Document. The tree and the parser are freed on return, so the
  // Document must hold its own copies of all text.
  if (root) {
    collect_blocks(root.get(), doc.blocks, 0);
  }
  return doc;
}

}  // namespace ruvo::server::documents
