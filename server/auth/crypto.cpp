/*
 * Provides the account system's secrets through libsodium: 64-hex random tokens, SHA-256 token
 * digests, and argon2id password hashes and checks. Every function first calls ensure_sodium so
 * the library is set up once before use. Hashing and verifying both hold a SlotGuard, so they
 * share one process-wide semaphore that caps how many memory-heavy argon2id runs happen at once.
 * verify_password uses a lazily built dummy hash so that an empty stored hash still costs one full
 * verification.
 */
#include "auth/crypto.h"

#include <sodium.h>

#include <algorithm>
#include <semaphore>
#include <thread>

namespace ruvo::server::auth {

namespace {
// OWASP's argon2id setting: 19 MiB, 2 passes. Interactive-grade and bounded in memory.
constexpr unsigned long long k_ops = 2;
// 19 MiB is 19,922,944 bytes, the memory each concurrent argon2id run needs.
constexpr size_t k_mem = 19u * 1024u * 1024u;

// The permit count is the hardware thread count clamped to 2..8, and 2 when the count is reported
// as 0. The template bound of 64 is only the semaphore's maximum.
std::counting_semaphore<64>& hash_slots() {
  static std::counting_semaphore<64> slots(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
  return slots;
}

// Holds one permit for its whole scope, so a return or exception inside still gives the slot back.
struct SlotGuard {
  SlotGuard() { hash_slots().acquire(); }
  ~SlotGuard() { hash_slots().release(); }
};

// The function-local static runs sodium_init exactly once, even when the first calls come from
// several threads at the same time.
void ensure_sodium() {
  static const int k_init = sodium_init();
  (void)k_init;
}

// Built on the first verification against an empty hash. If hashing fails, it stays empty and
// verify_password then returns false without doing any work.
const std::string& dummy_hash() {
  static const std::string k_dummy = [] {
    auto r = hash_password("ruvo-timing-equaliser");
    return r ? r.value() : std::string();
  }();
  return k_dummy;
}
}  // namespace

std::string random_token() {
  ensure_sodium();
  // 32 bytes become 64 hex characters; the extra byte holds the terminating NUL.
  unsigned char buf[32];
  randombytes_buf(buf, sizeof buf);
  char hex[sizeof buf * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, buf, sizeof buf);
  return hex;
}

std::string token_hash(std::string_view token) {
  ensure_sodium();
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[sizeof out * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

Result<std::string> hash_password(std::string_view password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  SlotGuard slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), k_ops, k_mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Error{"The server is out of memory. Try again in a moment."};
  }
  return std::string(out);
}

bool verify_password(std::string_view password, const std::string& stored_hash) {
  ensure_sodium();
  // An empty stored hash is checked against the dummy instead, so the call still pays one argon2id
  // verification.
  const std::string& h = stored_hash.empty() ? dummy_hash() : stored_hash;
  if (h.empty()) {
    return false;
  }
  SlotGuard slot;
  bool ok = crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
  // Even a password that matches the dummy is refused when the real stored hash is empty.
  return ok && !stored_hash.empty();
}

}  // namespace ruvo::server::auth
