// Several sign-ins with the same new wallet at once: one creates the account, the others
// sign in to it or are told to sign in again (409), and none fails as a server error.
#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <thread>

#include "auth/wallet.h"
#include "families/in_process_server.h"

namespace ruvo::server {
namespace {

using nlohmann::json;

// Lowercase hex, high nibble first, two characters per byte: the bytes {0xab, 0x05} become "ab05".
std::string hex(const std::uint8_t* p, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

// The nonce request sends the address in lowercase, but the message must show it in mixed-case
// checksum form, after the host and port taken from public_url.
TEST(WalletSignIn, TheChallengeIsASignInWithEthereumMessage) {
  testing::InProcessServer s;
  auto r = s.call("POST", "/auth/web3/nonce", "",
                  R"({"address":"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string message = json::parse(r.body)["message"];
  EXPECT_EQ(message.rfind("localhost:8000 wants you to sign in with your Ethereum account:\n"
                          "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n\n",
                          0),
            0u)
      << message;
  // These lines are looked for anywhere in the message, not in a fixed order.
  for (const char* line : {"\nURI: http://localhost:8000\n", "\nVersion: 1\n", "\nChain ID: 1\n",
                           "\nNonce: ", "\nIssued At: 2027-", "\nExpiration Time: 2027-"}) {
    EXPECT_NE(message.find(line), std::string::npos) << line;
  }
}

TEST(WalletSignIn, RacingFirstSignInsNeverFailAsServerErrors) {
  testing::InProcessServer s;
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::uint8_t key[32];
  // A fixed private key (bytes 1 to 32), so every run signs in with the same wallet address.
  for (int i = 0; i < 32; ++i) {
    key[i] = static_cast<std::uint8_t>(i + 1);
  }
  secp256k1_pubkey pub;
  ASSERT_TRUE(secp256k1_ec_pubkey_create(ctx, &pub, key));
  std::uint8_t raw[65];
  size_t len = 65;
  secp256k1_ec_pubkey_serialize(ctx, raw, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed form is 65 bytes with a one-byte prefix, so raw + 1 passes the 64-byte X and
  // Y coordinates.
  const std::string address = auth::address_from_public_key(raw + 1);

  constexpr int k_racers = 8;
  std::vector<std::string> bodies;
  // Each racer gets its own nonce, and every signature is made before any thread starts, so the
  // threads race only on login.
  for (int i = 0; i < k_racers; ++i) {
    auto r = s.call("POST", "/auth/web3/nonce", "", json{{"address", address}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    auto challenge = json::parse(r.body);
    auto h = auth::personal_message_hash(challenge["message"].get<std::string>());
    secp256k1_ecdsa_recoverable_signature sig;
    ASSERT_TRUE(secp256k1_ecdsa_sign_recoverable(ctx, &sig, h.data(), key, nullptr, nullptr));
    std::uint8_t out[65];
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out, &recid, &sig);
    // Ethereum signatures carry the recovery id as 27 or 28 in the last byte.
    out[64] = static_cast<std::uint8_t>(recid + 27);
    bodies.push_back(
        json{{"nonce_token", challenge["nonce_token"]}, {"signature", "0x" + hex(out, 65)}}.dump());
  }
  secp256k1_context_destroy(ctx);

  std::vector<int> statuses(k_racers);
  std::vector<std::thread> racers;
  for (int i = 0; i < k_racers; ++i) {
    // Each thread writes only its own slot in statuses, and the slots are read only after every
    // join.
    racers.emplace_back(
        [&, i] { statuses[i] = s.call("POST", "/auth/web3/login", "", bodies[i]).status; });
  }
  for (auto& t : racers) {
    t.join();
  }
  int created = 0;
  for (int st : statuses) {
    EXPECT_TRUE(st == 200 || st == 201 || st == 409) << st;
    created += st == 201 ? 1 : 0;
  }
  // Exactly one racer may answer 201, however the others were told to retry.
  EXPECT_EQ(created, 1);
}

}  // namespace
}  // namespace ruvo::server
