/*
 * Verifies minisign signatures of a package with libsodium. verify_package takes the base64 of a
 * public-key file and of a signature file, decodes each strictly, requires the result to be UTF-8
 * text, and parses it. It then checks that the key IDs match, verifies the Ed25519 signature over
 * the data or, for the "ED" form, over its BLAKE2b-512 hash, and finally verifies the global
 * signature over the signature bytes and the trusted comment.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>

namespace ruvo::updater {
namespace {

// These texts are returned verbatim and the tests compare them exactly, so editing one changes the
// messages callers see.
const char k_invalid_encoding[] = "Invalid encoding in minisign data";
const char k_unsupported[] = "This signature algorithm is not supported by this implementation";
const char k_other_key[] = "The signature was created with a different key than the one provided";
const char k_failed[] = "The signature verification failed";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Lines without their end-of-line characters; a final empty line is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop stops once start reaches the end, so "a\nb\n" gives two lines and no empty third one,
  // while "a\n\nb" keeps its empty middle line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

template <std::size_t N>
bool decode_exact(std::string_view line, std::array<std::uint8_t, N>& out) {
  auto bytes = decode_base64(trim(line));
  // The decoded length must equal N exactly, so a line that is valid base64 but too short or too
  // long fails like an undecodable one.
  if (!bytes || bytes.value().size() != N) return false;
  std::memcpy(out.data(), bytes.value().data(), N);
  return true;
}

std::string undecodable(std::string_view base64) {
  return "The signature " + std::string(base64) +
         " could not be decoded, please check if it is a valid base64 string. The signature "
         "must be the contents of the .minisig file produced when the release package was "
         "signed, as a string.";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Padding is required, so the length must be a multiple of 4; an empty string passes and yields
  // no bytes.
  if (text.size() % 4 != 0) {
    return Error{"Invalid base64 length " + std::to_string(text.size()) +
                 ": not a multiple of 4"};
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int pad = 0;
    // Only the last group of four may carry '=', and a '=' in its third place needs one in the
    // fourth too: "TQ=a" fails here. A '=' anywhere else fails as an invalid symbol.
    if (i + 4 == text.size()) {
      if (text[i + 3] == '=') pad = 1;
      if (text[i + 2] == '=') {
        if (pad == 0) {
          return Error{"Invalid base64 padding at offset " + std::to_string(i + 2)};
        }
        pad = 2;
      }
    }
    int v[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4 - pad; ++j) {
      auto c = static_cast<unsigned char>(text[i + j]);
      v[j] = base64_value(c);
      if (v[j] < 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Invalid base64 symbol 0x%02x at offset %zu", c, i + j);
        return Error{buf};
      }
    }
    // Padded places stay 0, so the four 6-bit values fill the low 24 bits. For example, "TQ=="
    // gives 19 and 16, whose top byte is 77 ('M'), and the 16 dropped bits are zero.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Bits that the padding drops must be zero, so every byte string has one spelling.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      // For example, "TR==" fails here: R is 17, which leaves a set bit below the kept byte, and
      // the offset names the R at 1.
      return Error{"Invalid base64 last symbol at offset " + std::to_string(i + 3 - pad)};
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The lead byte fixes the sequence length and supplies its payload bits; continuation bytes
    // (10xxxxxx) and bytes from 0xF8 up match no branch and are rejected.
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // No overlong forms, surrogates or values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      // For example, "\xc0\xaf" yields 0x2F from two bytes (an overlong form), and "\xed\xa0\x80"
      // yields the surrogate 0xD800.
      return false;
    }
    i += len;
  }
  return true;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  // The first line is the untrusted comment and is ignored. The second must decode to exactly 42
  // bytes: a 2-byte algorithm tag, an 8-byte key ID and a 32-byte key.
  auto lines = split_lines(text);
  if (lines.size() < 2) return Error{k_invalid_encoding};
  std::array<std::uint8_t, 42> raw{};
  if (!decode_exact(lines[1], raw)) return Error{k_invalid_encoding};
  if (raw[0] != 'E' || raw[1] != 'd') return Error{k_unsupported};
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  static constexpr std::string_view k_trusted = "trusted comment: ";
  auto lines = split_lines(text);
  // Four lines are needed: the untrusted comment, a 74-byte signature line (tag, key ID, 64-byte
  // signature), the trusted comment and the 64-byte global signature. The global signature is
  // decoded before the tag is checked, so a malformed last line reports invalid encoding even when
  // the tag is unknown.
  if (lines.size() < 4 || !lines[2].starts_with(k_trusted)) return Error{k_invalid_encoding};
  std::array<std::uint8_t, 74> raw{};
  if (!decode_exact(lines[1], raw)) return Error{k_invalid_encoding};
  Signature sig;
  if (!decode_exact(lines[3], sig.global_signature)) return Error{k_invalid_encoding};
  std::memcpy(sig.algorithm.data(), raw.data(), 2);
  if (!(sig.algorithm[0] == 'E' && (sig.algorithm[1] == 'd' || sig.algorithm[1] == 'D'))) {
    return Error{k_unsupported};
  }
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(k_trusted.size()));
  return sig;
}

Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) {
    return Error{"the cryptography library could not be initialised"};
  }
  pubkey_base64 = trim(pubkey_base64);
  signature_base64 = trim(signature_base64);

  auto key_bytes = decode_base64(pubkey_base64);
  if (!key_bytes) return Error{key_bytes.error()};
  std::string key_text(key_bytes.value().begin(), key_bytes.value().end());
  // Text that is not UTF-8 is reported with the base64 as it was given, not with a parse error.
  if (!is_valid_utf8(key_text)) return Error{undecodable(pubkey_base64)};
  auto key = parse_public_key(key_text);
  if (!key) return Error{key.error()};

  auto sig_bytes = decode_base64(signature_base64);
  if (!sig_bytes) return Error{sig_bytes.error()};
  std::string sig_text(sig_bytes.value().begin(), sig_bytes.value().end());
  if (!is_valid_utf8(sig_text)) return Error{undecodable(signature_base64)};
  auto sig = parse_signature(sig_text);
  if (!sig) return Error{sig.error()};

  const auto& pk = key.value();
  const auto& s = sig.value();
  // Comparing key IDs first gives a distinct message for a signature by another key instead of a
  // generic verification failure.
  if (pk.key_id != s.key_id) return Error{k_other_key};

  int rc;
  if (s.algorithm[1] == 'D') {
    // crypto_generichash is BLAKE2b, and BYTES_MAX asks for the 64-byte (512-bit) digest that "ED"
    // signatures sign.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(s.signature.data(), hash.data(), hash.size(), pk.key.data());
  } else {
    rc = crypto_sign_verify_detached(s.signature.data(), data.data(), data.size(),
                                     pk.key.data());
  }
  if (rc != 0) return Error{k_failed};

  // The global signature covers the 64 signature bytes followed by the trusted comment, so an
  // edited comment fails here even after the data signature passed.
  std::vector<std::uint8_t> global(s.signature.begin(), s.signature.end());
  global.insert(global.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.global_signature.data(), global.data(), global.size(),
                                  pk.key.data()) != 0) {
    return Error{k_failed};
  }
  return {};
}

}  // namespace ruvo::updater
