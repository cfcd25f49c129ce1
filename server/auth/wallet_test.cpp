/*
 * Tests for the wallet sign-in helpers: checksum addresses against the standard's examples,
 * Keccak-256 against fixed digests, address derivation from fixed private keys, and signature
 * recovery. The Signer fixture uses libsecp256k1 to make real recoverable signatures over
 * personal_message_hash. recover_personal_sign is therefore checked against signatures as a wallet
 * would produce them, and also against tampered, truncated, malformed and high-s forms that it
 * must refuse.
 */
#include "auth/wallet.h"

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "auth/keccak.h"

namespace ruvo::server::auth {
namespace {

// Lower-case hex of n bytes, high nibble first, so the byte 0xab becomes "ab"; used both to
// compare digests and to build signature strings.
std::string hex(const std::uint8_t* p, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

TEST(Wallet, ChecksumAddressesOfTheStandardsExamples) {
  // Each expected address is lower-cased before the call and must come back with exactly this
  // mixed case, so the case of every letter is checked.
  for (const char* want : {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
                           "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                           "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
                           "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
    std::string lower(want);
    for (char& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(checksum_address(lower), want);
  }
}

TEST(Keccak256, KnownVectors) {
  auto e = keccak256("");
  EXPECT_EQ(hex(e.data(), 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  auto a = keccak256("abc");
  EXPECT_EQ(hex(a.data(), 32), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  // Crosses the 136-byte rate boundary.
  std::string long_input(200, 'a');
  auto l = keccak256(long_input);
  // Only inequality is checked here: the 200-byte input must hash differently from the 199-byte
  // one.
  EXPECT_NE(hex(l.data(), 32), hex(keccak256(std::string(199, 'a')).data(), 32));
}

struct Signer {
  // Signer owns this context: it is created with the object and destroyed in the destructor, so
  // each test builds one Signer and uses its ctx throughout.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  ~Signer() { secp256k1_context_destroy(ctx); }

  std::string address(const std::uint8_t key[32]) {
    secp256k1_pubkey pub;
    EXPECT_TRUE(secp256k1_ec_pubkey_create(ctx, &pub, key));
    std::uint8_t out[65];
    size_t len = 65;
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    // The uncompressed serialization is 65 bytes, a leading format byte followed by x and y; out +
    // 1 skips that byte so address_from_public_key receives the 64-byte x || y.
    return address_from_public_key(out + 1);
  }

  // v_offset defaults to 27, so the last byte is recid + 27 (27 or 28); passing 0 gives 0 or 1,
  // the other form the header accepts.
  std::string sign(const std::uint8_t key[32], std::string_view message, int v_offset = 27) {
    auto h = personal_message_hash(message);
    secp256k1_ecdsa_recoverable_signature sig;
    EXPECT_TRUE(secp256k1_ecdsa_sign_recoverable(ctx, &sig, h.data(), key, nullptr, nullptr));
    std::uint8_t out[65];
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out, &recid, &sig);
    // Layout is 64 compact bytes (r then s) followed by v, so "0x" plus 65 bytes of hex is 132
    // characters, the "0x" + 130 hex digits that recovery expects.
    out[64] = static_cast<std::uint8_t>(recid + v_offset);
    return "0x" + hex(out, 65);
  }
};

TEST(Wallet, AddressOfKnownKeys) {
  Signer s;
  std::uint8_t k46[32];
  std::fill(std::begin(k46), std::end(k46), 0x46);
  EXPECT_EQ(s.address(k46), "0x9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  std::uint8_t one[32] = {};
  one[31] = 1;
  EXPECT_EQ(s.address(one), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
}

TEST(Wallet, RecoversTheSignerAndRefusesTamperedInput) {
  Signer s;
  std::uint8_t key[32];
  std::fill(std::begin(key), std::end(key), 0x46);
  const std::string msg = "ruvo wants you to sign in\nNonce: 1234";
  const std::string want = "0x9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f";
  // Both v conventions must recover the same address from the same key.
  for (int v : {27, 0}) {
    auto got = recover_personal_sign(msg, s.sign(key, msg, v));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), want);
  }
  std::string sig = s.sign(key, msg);
  auto other = recover_personal_sign(msg + " ", sig);
  // A changed message may still recover some key; the test only requires that it is not the
  // signer's.
  EXPECT_TRUE(!other.ok() || other.value() != want);
  std::string bad_v = sig;
  // Characters 130 and 131 hold v, after "0x" and the 128 hex digits of r and s; "1d" is 29,
  // outside {0, 1, 27, 28}.
  bad_v.replace(130, 2, "1d");
  EXPECT_FALSE(recover_personal_sign(msg, bad_v).ok());
  // Keeping the first 130 characters drops v, leaving only 128 hex digits.
  EXPECT_FALSE(recover_personal_sign(msg, sig.substr(0, 130)).ok());
  EXPECT_FALSE(recover_personal_sign(msg, "0x" + std::string(130, 'z')).ok());
  EXPECT_FALSE(recover_personal_sign(msg, "").ok());
}

TEST(Wallet, HighSTwinIsRefused) {
  Signer s;
  std::uint8_t key[32];
  std::fill(std::begin(key), std::end(key), 0x11);
  const std::string msg = "hello";
  std::string sig = s.sign(key, msg);
  // s' = n - s flips the recovery bit; the result is still a mathematically valid signature.
  secp256k1_ecdsa_signature plain;
  std::uint8_t raw[64];
  for (int i = 0; i < 64; ++i) {
    // Reads r and s (64 bytes) from the hex, two digits per byte, skipping "0x".
    raw[i] = static_cast<std::uint8_t>(std::stoi(sig.substr(2 + 2 * i, 2), nullptr, 16));
  }
  ASSERT_TRUE(secp256k1_ecdsa_signature_parse_compact(s.ctx, &plain, raw));
  secp256k1_ecdsa_signature neg = plain;
  // Negate s: n - s, computed with the library's own scalar rules via DER is overkill; use
  // the constant group order.
  static const std::uint8_t n[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
                                     0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b,
                                     0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
  std::uint8_t hs[32];
  int borrow = 0;
  // Byte-wise subtraction from the least significant end with borrow, e.g. 0x10 - 0x20 gives -16,
  // which sets borrow and stores 240.
  for (int i = 31; i >= 0; --i) {
    int d = n[i] - raw[32 + i] - borrow;
    borrow = d < 0;
    hs[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
  (void)neg;
  // The flipped v pairs with the negated s; sig.substr(0, 66) keeps "0x" and r unchanged.
  int v = std::stoi(sig.substr(130, 2), nullptr, 16) == 27 ? 28 : 27;
  std::string high = sig.substr(0, 66) + hex(hs, 32) + hex(reinterpret_cast<std::uint8_t*>(&v), 1);
  EXPECT_FALSE(recover_personal_sign(msg, high).ok());
  EXPECT_TRUE(is_wallet_address("0xAbCdEf0123456789abcdef0123456789ABCDEF01"));
  // Thirty-nine hex digits, one short; the next case has the wrong prefix.
  EXPECT_FALSE(is_wallet_address("0xAbCdEf0123456789abcdef0123456789ABCDEF0"));
  EXPECT_FALSE(is_wallet_address("1xAbCdEf0123456789abcdef0123456789ABCDEF01"));
}

}  // namespace
}  // namespace ruvo::server::auth
