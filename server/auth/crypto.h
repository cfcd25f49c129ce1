#pragma once
// Secrets of the account system: random tokens (only their hashes are stored) and argon2id
// password hashes through libsodium.
#include <string>
#include <string_view>

#include "core/result.h"

namespace ruvo::server::auth {

/// 32 random bytes as 64 lower-case hex characters.
std::string random_token();

/// SHA-256 of the text as lower-case hex; what the database keeps instead of a token.
std::string token_hash(std::string_view token);

/// argon2id hash string (self-describing, salted). Runs at most a few at a time, so a burst
/// of sign-ups cannot exhaust memory.
Result<std::string> hash_password(std::string_view password);

/// Constant-time check of a password against a stored hash. An empty hash (no password,
/// unknown user) still spends the same work and returns false, so timing does not reveal
/// whether an account exists.
bool verify_password(std::string_view password, const std::string& stored_hash);

}  // namespace ruvo::server::auth
