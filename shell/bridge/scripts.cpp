/*
 * Builds the scripts injected into every page and the random key they carry. injected_scripts
 * looks up the embedded bridge set-up text, replaces its four @NAME@ placeholders with the
 * settings, optionally prepends a prototype freeze, then appends the event, window, shell and
 * dialog scripts in that fixed order. Each setting except a backslash separator goes through
 * checked first, which throws before any script is returned. make_invoke_key reads 16 bytes from
 * getrandom and writes them as 32 lowercase hex digits.
 */
#include "scripts.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace ruvo::bridge::embedded {
// The name-to-text table that source searches; its five entries cover "bridge" plus the four
// service names listed in injected_scripts.
extern const std::array<std::pair<std::string_view, std::string_view>, 5> k_scripts;
}

namespace ruvo::bridge {
namespace {

// Linear search by exact name; an unknown name means the table and the callers disagree, so it
// throws logic_error rather than returning an empty script.
std::string_view source(std::string_view name) {
  for (const auto& [n, text] : embedded::k_scripts) {
    if (n == name) {
      return text;
    }
  }
  throw std::logic_error("no embedded script " + std::string(name));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that itself contains `from` is not
  // scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Values go inside single-quoted script strings; anything but these characters could end
// the literal.
std::string checked(std::string_view value) {
  for (char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '/' || c == ':' || c == ';';
    if (!ok) {
      throw std::invalid_argument("unsafe character in a page script setting");
    }
  }
  return std::string(value);
}

}  // namespace

std::vector<std::string> injected_scripts(const ScriptSettings& settings) {
  std::string bridge(source("bridge"));
  replace_all(bridge, "@INVOKE_KEY@", checked(settings.invoke_key));
  replace_all(bridge, "@HANDLER_NAME@", checked(settings.handler_name));
  // A lone backslash cannot pass checked, so it is written as two backslashes, which the script
  // literal reads back as one; the test expects "sep: '\\\\'". Any other separator is checked as
  // usual.
  replace_all(bridge, "@PATH_SEP@", settings.path_sep == "\\" ? "\\\\" : checked(settings.path_sep));
  replace_all(bridge, "@PATH_DELIMITER@", checked(settings.path_delimiter));
  // Prepended rather than appended so the freeze runs before any bridge code executes.
  if (settings.freeze_prototype) {
    bridge = "Object.freeze(Object.prototype);\n" + bridge;
  }
  // The bridge set-up is always element 0; the services follow in the order of this list.
  std::vector<std::string> out{std::move(bridge)};
  for (auto name : {"event", "window", "shell", "dialog"}) {
    out.emplace_back(source(name));
  }
  return out;
}

std::string make_invoke_key() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the offset advances by each count until all 16
  // are filled; a call interrupted by a signal (EINTR) is retried, and any other error throws.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw std::runtime_error("no system randomness for the invoke key");
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string key;
  // High nibble first, then low, so byte 0xa7 becomes "a7"; 16 bytes always yield 32 characters.
  for (unsigned char b : bytes) {
    key += k_hex[b >> 4];
    key += k_hex[b & 15];
  }
  return key;
}

}  // namespace ruvo::bridge
