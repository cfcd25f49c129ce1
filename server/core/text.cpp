/*
 * Random hex identifiers drawn from libsodium, and trimming of ASCII blanks.
 */
#include "core/text.h"

#include <sodium.h>

#include <vector>

namespace ruvo::server {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // One extra character holds the terminator that sodium_bin2hex writes; pop_back drops it,
  // leaving exactly 2 * bytes characters.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view k_space = " \t\r\n";
  auto first = s.find_first_not_of(k_space);
  if (first == std::string_view::npos) {
    return {};
  }
  // The slice runs from the first to the last non-blank character inclusive, so "  a b  " gives "a
  // b".
  return std::string(s.substr(first, s.find_last_not_of(k_space) - first + 1));
}

}  // namespace ruvo::server
