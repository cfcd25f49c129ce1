#pragma once
// Wallet sign-in: checks an Ethereum `personal_sign` signature (EIP-191 prefix, Keccak-256,
// secp256k1 public-key recovery) and yields the signing address.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ruvo::server::auth {

/// True for "0x" followed by 40 hex digits (any case).
bool is_wallet_address(std::string_view s);

/// keccak256("\x19Ethereum Signed Message:\n" + byte length + message).
std::array<std::uint8_t, 32> personal_message_hash(std::string_view message);

/// "0x" + lower-case hex of the last 20 bytes of keccak256(x || y).
std::string address_from_public_key(const std::uint8_t uncompressed64[64]);

/// The mixed-case checksum form of an address (EIP-55), which wallets show and check.
std::string checksum_address(std::string_view lower_case_address);

/// Recovers the lower-case address that signed `message` with personal_sign. The signature
/// is "0x" + 130 hex digits (r, s, v with v in {0, 1, 27, 28}); high-s forms are refused.
Result<std::string> recover_personal_sign(std::string_view message, std::string_view signature);

}  // namespace ruvo::server::auth
