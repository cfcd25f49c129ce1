/*
 * Verifies wallet signatures and handles wallet address text using secp256k1 public-key recovery
 * and Keccak-256. recover_personal_sign parses a 65-byte r||s||v hex signature and rejects high-s
 * forms. It hashes the message with the personal-message prefix, recovers the public key and turns
 * it into a lower-case address through address_from_public_key. checksum_address produces the
 * mixed-case checksummed form, and is_wallet_address only checks the shape. All library calls
 * share one context that is created on first use.
 */
#include "auth/wallet.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <cctype>

#include "auth/keccak.h"

namespace ruvo::server::auth {

namespace {
// Returns -1 for any character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool has_hex_prefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

const secp256k1_context* context() {
  // Created once and never modified afterwards: safe to share between threads.
  static secp256k1_context* k_ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return k_ctx;
}
}  // namespace

// 42 characters are "0x" plus 40 hex digits. Letters of either case pass, and the checksum casing
// is not checked.
bool is_wallet_address(std::string_view s) {
  if (s.size() != 42 || !has_hex_prefix(s)) {
    return false;
  }
  for (size_t i = 2; i < s.size(); ++i) {
    if (hex_value(s[i]) < 0) {
      return false;
    }
  }
  return true;
}

std::array<std::uint8_t, 32> personal_message_hash(std::string_view message) {
  // The prefix byte is a separate literal because "\x19E..." would read the E as part of the hex
  // escape.
  std::string data = "\x19";
  data += "Ethereum Signed Message:\n";
  // The decimal byte length comes before the message, so "hi" is hashed as the prefix, then "2hi".
  data += std::to_string(message.size());
  data += message;
  return keccak256(data);
}

std::string address_from_public_key(const std::uint8_t uncompressed64[64]) {
  auto h = keccak256(uncompressed64, 64);
  static const char* k_hex = "0123456789abcdef";
  std::string out = "0x";
  // The address is the last 20 of the 32 hash bytes, written as 40 lower-case hex digits.
  for (size_t i = 12; i < 32; ++i) {
    out += k_hex[h[i] >> 4];
    out += k_hex[h[i] & 15];
  }
  return out;
}

std::string checksum_address(std::string_view address) {
  // Drops a leading "0x" only at position 0. The hash is taken over the lower-cased hex text
  // itself.
  std::string hex(address.substr(address.rfind("0x", 0) == 0 ? 2 : 0));
  for (char& c : hex) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  auto h = keccak256(hex);
  std::string out = "0x";
  for (size_t i = 0; i < hex.size(); ++i) {
    const int nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 15);
    const char c = hex[i];
    // A letter is upper-cased when its matching hash nibble is 8 or more. Digits never change.
    out += (c >= 'a' && c <= 'f' && nibble >= 8) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

Result<std::string> recover_personal_sign(std::string_view message, std::string_view signature) {
  const Error bad{"The wallet signature is not valid."};
  // 132 characters are "0x" plus 130 hex digits, the 65 bytes r, s and v.
  if (!has_hex_prefix(signature) || signature.size() != 132) {
    return bad;
  }
  std::uint8_t raw[65];
  for (size_t i = 0; i < 65; ++i) {
    int hi = hex_value(signature[2 + 2 * i]);
    int lo = hex_value(signature[3 + 2 * i]);
    if (hi < 0 || lo < 0) {
      return bad;
    }
    raw[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  int v = raw[64];
  // Accepts v as 27/28 or 0/1 and maps both forms to a recovery id of 0 or 1.
  if (v >= 27) {
    v -= 27;
  }
  if (v != 0 && v != 1) {
    return bad;
  }
  secp256k1_ecdsa_recoverable_signature rsig;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &rsig, raw, v)) {
    return bad;
  }
  // Wallets always produce low-s signatures; a high-s twin is a malleated copy.
  secp256k1_ecdsa_signature plain;
  secp256k1_ecdsa_recoverable_signature_convert(context(), &plain, &rsig);
  if (secp256k1_ecdsa_signature_normalize(context(), nullptr, &plain)) {
    return bad;
  }
  auto hash = personal_message_hash(message);
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(context(), &pub, &rsig, hash.data())) {
    return bad;
  }
  std::uint8_t out[65];
  size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(context(), out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed encoding is 65 bytes with a leading marker byte. Skipping it leaves the 64
  // coordinate bytes that the address hash needs.
  return address_from_public_key(out + 1);
}

}  // namespace ruvo::server::auth
