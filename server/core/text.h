#pragma once
// Small text helpers every family needs: identifiers nobody can guess and trimmed input.
#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::server {

/// `bytes` random bytes from libsodium as lower-case hex (twice as many characters). Ids
/// of rows that travel in links or paths use at least 12 bytes; 16 where the id alone is
/// the key to the content (published pages, source pages).
std::string random_hex(std::size_t bytes);

/// `s` without leading and trailing spaces, tabs and line ends.
std::string trimmed(std::string_view s);

}  // namespace ruvo::server
