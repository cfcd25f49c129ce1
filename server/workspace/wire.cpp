#include "workspace/wire.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace ruvo::server::workspace {

using nlohmann::json;

json state_json(const StateView& s) {
  return {{"connected", s.connected},
          {"path", s.path},
          {"name", s.name},
          {"can_connect", s.can_connect}};
}

namespace {

// Bytes JSON requires escaped in a string: controls, the quote and the backslash.
constexpr auto k_escaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) {
    t[c] = true;
  }
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

constexpr std::uint64_t k_ones = 0x0101010101010101ULL;
constexpr std::uint64_t k_highs = 0x8080808080808080ULL;

// True when some byte of `w` is below 0x20, a quote or a backslash (bytes of 0x80 and above,
// UTF-8's, never match: their high bit masks them out).
bool needs_escape(std::uint64_t w) {
  auto zero_byte = [](std::uint64_t v) { return (v - k_ones) & ~v & k_highs; };
  const std::uint64_t below_space = (w - k_ones * 0x20) & ~w & k_highs;
  return (below_space | zero_byte(w ^ (k_ones * '"')) | zero_byte(w ^ (k_ones * '\\'))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  if (!is_utf8(s)) {
    // Not UTF-8: the general serialiser replaces what is broken.
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out.push_back('"');
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    // Text is mostly plain: skip eight bytes at a time while none needs escaping.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i++]);
    if (!k_escaped[c]) {
      continue;
    }
    out.append(s.data() + run, i - 1 - run);
    run = i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static const char* k_hex = "0123456789abcdef";
        out += "\\u00";
        out.push_back(k_hex[c >> 4]);
        out.push_back(k_hex[c & 15]);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string entries_body(const std::vector<Entry>& entries) {
  std::string out;
  out.reserve(64 + entries.size() * 80);
  out += "{\"entries\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    out += i == 0 ? "{\"name\":" : ",{\"name\":";
    append_json_string(out, e.name);
    out += ",\"path\":";
    append_json_string(out, e.path);
    out += e.is_dir ? ",\"type\":\"dir\"}" : ",\"type\":\"file\"}";
  }
  out += "]}";
  return out;
}

std::string preview_body(std::string_view path, std::string_view content) {
  std::string out;
  out.reserve(content.size() + content.size() / 16 + path.size() + 32);
  out += "{\"path\":";
  append_json_string(out, path);
  out += ",\"content\":";
  append_json_string(out, content);
  out += "}";
  return out;
}

int status_of(FsErrorKind kind) {
  switch (kind) {
    case FsErrorKind::BadPath:
    case FsErrorKind::WrongType:
      return 400;
    case FsErrorKind::Outside:
    case FsErrorKind::Refused:
      return 403;
    case FsErrorKind::NotFound:
      return 404;
    case FsErrorKind::Unsupported:
      return 503;
    case FsErrorKind::Io:
      return 500;
  }
  return 500;
}

}  // namespace ruvo::server::workspace
