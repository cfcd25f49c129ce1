#pragma once
// Accounts: the auth family's routes and the helper every other family uses to find the
// calling user from the bearer token.
#include <cstdint>
#include <optional>
#include <string>

#include "core/family.h"

namespace ruvo::server::auth {

/// The calling user, as other families need it.
struct User {
  std::int64_t id = 0;
  std::string email;  // empty for wallet-only accounts
  std::string name;
  std::string wallet;  // lower-case address or empty
  bool is_admin = false;
  bool email_verified = false;
};

/// The user behind "Authorization: Bearer <token>", or nothing after sending the 401 reply:
///   auto user = auth::current_user(ctx, services); if (!user) return;
std::optional<User> current_user(http::Context& ctx, Services& services);

/// The router's check for routes that need an account (Auth::User).
http::Caller authenticate(const httplib::Request& req, Services& services);

/// Same lookup without replying (for routes where an account is optional).
std::optional<User> user_for_token(std::string_view token, Services& services);

/// Issues a new session token for the user (stored as a hash) and returns it.
Result<std::string> issue_token(std::int64_t user_id, Services& services);

/// The auth family (users, sessions, mail tokens, wallet challenges; /auth/...).
Family family();

}  // namespace ruvo::server::auth
