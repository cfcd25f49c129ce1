#pragma once
// The labelled sections ruvo-extract writes on stdout and the server reads back. Each section
// is a header line "section <label bytes> <text bytes>\n" followed by the label and the text,
// so neither may hold anything that could be mistaken for framing.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::server::extract {

/// One labelled piece of a document: a PDF page ("p. 3"), a sheet (its name), or the whole
/// text of a document without pages (empty label).
struct Section {
  std::string label;
  std::string text;
  bool operator==(const Section&) const = default;
};

inline void append_section(std::string& out, const Section& s) {
  out += "section " + std::to_string(s.label.size()) + " " + std::to_string(s.text.size()) + "\n";
  out += s.label;
  out += s.text;
}

/// The sections of a child's output; empty when the framing is broken.
inline std::optional<std::vector<Section>> parse_sections(std::string_view out) {
  std::vector<Section> sections;
  constexpr std::string_view k_head = "section ";
  while (!out.empty()) {
    if (out.substr(0, k_head.size()) != k_head) {
      return std::nullopt;
    }
    out.remove_prefix(k_head.size());
    size_t label = 0;
    size_t text = 0;
    auto r1 = std::from_chars(out.data(), out.data() + out.size(), label);
    if (r1.ec != std::errc() || r1.ptr == out.data() + out.size() || *r1.ptr != ' ') {
      return std::nullopt;
    }
    auto r2 = std::from_chars(r1.ptr + 1, out.data() + out.size(), text);
    if (r2.ec != std::errc() || r2.ptr == out.data() + out.size() || *r2.ptr != '\n') {
      return std::nullopt;
    }
    out.remove_prefix(static_cast<size_t>(r2.ptr + 1 - out.data()));
    if (label > out.size() || text > out.size() - label) {
      return std::nullopt;
    }
    sections.push_back({std::string(out.substr(0, label)), std::string(out.substr(label, text))});
    out.remove_prefix(label + text);
  }
  return sections;
}

}  // namespace ruvo::server::extract
