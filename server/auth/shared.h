#pragma once
// What the auth family's route files share: text rules, replies and account creation.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth/accounts.h"
#include "http/router.h"

namespace ruvo::server::auth {

inline constexpr size_t k_min_password = 8;
inline constexpr size_t k_max_password = 1024;
inline constexpr int k_max_failed_logins = 10;
inline constexpr std::int64_t k_failed_login_window = 15 * 60;

// Failed sign-ins per email: after ten within fifteen minutes the account refuses password
// sign-in until the window has passed, which stops password guessing from any local program.
class LoginThrottle {
 public:
  // Counts the attempt before the password is checked, so guesses sent in parallel cannot
  // get past the limit while earlier ones are still being verified. False: refuse it.
  bool attempt(const std::string& key, std::int64_t now) {
    std::lock_guard lock(m_mu);
    if (m_failures.size() > 10000) {
      std::erase_if(m_failures, [now](const auto& kv) {
        return now - kv.second.first_at >= k_failed_login_window;
      });
    }
    auto& f = m_failures[key];
    if (f.count == 0 || now - f.first_at >= k_failed_login_window) {
      f = {0, now};
    }
    if (f.count >= k_max_failed_logins) {
      return false;
    }
    ++f.count;
    return true;
  }
  void succeeded(const std::string& key) {
    std::lock_guard lock(m_mu);
    m_failures.erase(key);
  }

 private:
  struct Failures {
    int count = 0;
    std::int64_t first_at = 0;
  };
  std::mutex m_mu;
  std::unordered_map<std::string, Failures> m_failures;
};

std::string lower_ascii(std::string s);
std::string trim(const std::string& s);
/// Lenient on purpose (quotes, plus signs and the like are legal in addresses), strict on
/// what would break a mail header or make the address meaningless.
bool plausible_email(const std::string& e);
/// An epoch time as ISO-8601 UTC (seconds).
std::string iso8601(std::int64_t t);
/// Base of the links in mails and wallet challenges.
std::string public_url(const Services& s);
/// The token of "Authorization: Bearer <token>", or "".
std::string bearer_token(const httplib::Request& req);

/// Logs the detail and answers 500 with a sentence that reveals nothing.
void server_error(http::Context& ctx, const std::string& detail);
/// Answers a sign-in or sign-up: a new session token and the account.
void reply_with_session(http::Context& ctx, Services& s, std::int64_t user_id, int status);

/// Inserts a user; the very first account of a fresh data directory is the administrator.
/// Fails with "duplicate" when the email is taken.
Result<std::int64_t> create_user(Services& s, const std::optional<std::string>& email,
                                 const std::string& name, const std::optional<std::string>& hash,
                                 const std::optional<std::string>& wallet);

/// Sends the 400 for a password too short or too long; true when it is acceptable.
bool valid_new_password(http::Context& ctx, const std::string& pw);
/// The stored form of a new password, checked first; sends the refusal (400) or the hashing
/// failure (503) itself and returns nothing then.
std::optional<std::string> new_password_hash(http::Context& ctx, const std::string& pw);

/// Mails a confirmation link to a new account, when mail is configured (failures logged).
void send_verification_mail(Services& s, std::int64_t user_id, const std::string& email);

/// /auth/forgot, /auth/reset and /auth/verify: the links sent by mail.
void register_mail_routes(http::Router& r, Services& s);
/// /auth/web3/...: wallet sign-in and linking.
void register_wallet_routes(http::Router& r, Services& s);

}  // namespace ruvo::server::auth
