// minisign signatures: the release signing key proves a downloaded package.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater.hpp"

namespace ruvo::updater {

// Standard alphabet, padding required; the message names the first offending byte.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

bool is_valid_utf8(std::string_view text);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" (raw data) or "ED" (BLAKE2b-512 prehash)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Parse the text of a minisign public-key file and of a signature file.
Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Both arguments are the base64 of the files' text, as the configuration record and the
// release manifest carry them.
Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data);

}  // namespace ruvo::updater
