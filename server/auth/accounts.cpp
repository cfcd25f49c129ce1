#include "auth/accounts.h"

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "auth/crypto.h"
#include "auth/wallet.h"
#include "core/log.h"
#include "http/response.h"
#include "mail/mailer.h"
#include "store/store.h"

namespace ruvo::server::auth {

namespace {

using http::Context;
using http::FieldReader;
using http::send_error;
using http::send_json;
using nlohmann::json;

constexpr std::int64_t k_session_seconds = 90LL * 24 * 3600;
constexpr std::int64_t k_reset_seconds = 3600;
constexpr std::int64_t k_verify_seconds = 3LL * 24 * 3600;
constexpr std::int64_t k_challenge_seconds = 600;
constexpr size_t k_min_password = 8;
constexpr size_t k_max_password = 1024;
constexpr int k_max_failed_logins = 10;
constexpr std::int64_t k_failed_login_window = 15 * 60;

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

constexpr store::Migration k_migrations[] = {
    {"001_accounts", R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  password_hash TEXT,
  wallet TEXT UNIQUE,
  is_admin INTEGER NOT NULL DEFAULT 0,
  email_verified INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE auth_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX auth_tokens_user ON auth_tokens(user_id);
CREATE TABLE mail_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  purpose TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE TABLE wallet_challenges (
  token_hash TEXT PRIMARY KEY,
  address TEXT NOT NULL,
  message TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
)sql"},
};

std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) {
    return {};
  }
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Lenient on purpose (quotes, plus signs and the like are legal in addresses), strict on what
// would break a mail header or make the address meaningless.
bool plausible_email(const std::string& e) {
  if (e.size() < 3 || e.size() > 254) {
    return false;
  }
  for (unsigned char c : e) {
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',') {
      return false;
    }
  }
  auto at = e.rfind('@');
  return at != std::string::npos && at > 0 && at + 1 < e.size() &&
         e.find('.', at) != std::string::npos && e.back() != '.';
}

std::string iso8601(std::int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string public_url(const Services& s) {
  if (!s.config.public_url.empty()) {
    return s.config.public_url;
  }
  return "http://localhost:" + std::to_string(s.config.port);
}

json user_json(const User& u) {
  return {{"id", u.id},
          {"email", u.email},
          {"name", u.name},
          {"wallet", u.wallet.empty() ? json(nullptr) : json(u.wallet)},
          {"is_admin", u.is_admin},
          {"email_verified", u.email_verified}};
}

constexpr const char* k_user_cols =
    "SELECT id, COALESCE(email, ''), name, COALESCE(wallet, ''), is_admin, email_verified "
    "FROM users ";

User user_from_row(const store::Row& r) {
  return User{r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4) != 0, r.integer(5) != 0};
}

std::optional<User> load_user(Services& s, std::int64_t id) {
  auto rows = s.store.query(std::string(k_user_cols) + "WHERE id = ?", {id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return user_from_row(rows.value()[0]);
}

void server_error(Context& ctx, const std::string& detail) {
  log_line("auth: " + detail);
  send_error(ctx.res, 500, "The local server could not complete this request. Please try again.");
}

std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (h.size() > 7 && lower_ascii(h.substr(0, 7)) == "bearer ") {
    return trim(h.substr(7));
  }
  return {};
}

void reply_with_session(Context& ctx, Services& s, std::int64_t user_id, int status) {
  auto token = issue_token(user_id, s);
  auto user = load_user(s, user_id);
  if (!token || !user) {
    return server_error(ctx, token ? "user vanished after sign-in" : token.error());
  }
  send_json(ctx.res,
            {{"access_token", token.value()}, {"token_type", "bearer"}, {"user", user_json(*user)}},
            status);
}

// Inserts a user; the very first account of a fresh data directory is the administrator.
// Both happen in one transaction so two simultaneous first sign-ups cannot both be admins.
Result<std::int64_t> create_user(Services& s, const std::optional<std::string>& email,
                                 const std::string& name, const std::optional<std::string>& hash,
                                 const std::optional<std::string>& wallet) {
  std::int64_t id = 0;
  bool duplicate = false;
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto count = db.query("SELECT COUNT(*) FROM users");
    if (!count) {
      return Error{count.error()};
    }
    bool first = count.value()[0].integer(0) == 0;
    if (email) {
      auto taken = db.query("SELECT 1 FROM users WHERE email = ?", {*email});
      if (!taken) {
        return Error{taken.error()};
      }
      if (!taken.value().empty()) {
        duplicate = true;
        return Error{"duplicate"};
      }
    }
    auto ins = db.exec(
        "INSERT INTO users (email, name, password_hash, wallet, is_admin, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {email ? store::Value(*email) : store::Value(nullptr), name,
         hash ? store::Value(*hash) : store::Value(nullptr),
         wallet ? store::Value(*wallet) : store::Value(nullptr), std::int64_t{first ? 1 : 0},
         s.clock.now_seconds()});
    if (!ins) {
      return Error{ins.error()};
    }
    id = db.last_insert_id();
    return Ok{};
  });
  if (duplicate) {
    return Error{"duplicate"};
  }
  if (!st) {
    return Error{st.error()};
  }
  return id;
}

// A one-time mail token (reset or verify): stored hashed, earlier unused ones of the same
// purpose dropped so only the newest link works.
Result<std::string> new_mail_token(Services& s, std::int64_t user_id, const std::string& purpose,
                                   std::int64_t lifetime) {
  std::string token = random_token();
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto del = db.exec("DELETE FROM mail_tokens WHERE user_id = ? AND purpose = ?",
                       {user_id, purpose});
    if (!del) {
      return Error{del.error()};
    }
    auto ins = db.exec(
        "INSERT INTO mail_tokens (token_hash, user_id, purpose, expires_at) VALUES (?, ?, ?, ?)",
        {token_hash(token), user_id, purpose, s.clock.now_seconds() + lifetime});
    if (!ins) {
      return Error{ins.error()};
    }
    return Ok{};
  });
  if (!st) {
    return Error{st.error()};
  }
  return token;
}

void send_verification_mail(Services& s, std::int64_t user_id, const std::string& email) {
  if (!s.mailer.configured()) {
    return;
  }
  auto token = new_mail_token(s, user_id, "verify", k_verify_seconds);
  if (!token) {
    log_line("auth: cannot create a verification link: " + token.error());
    return;
  }
  mail::Message m{email, "Confirm your ruvo email",
                  "Welcome to ruvo.\n\nOpen this link to confirm your email address:\n\n" +
                      public_url(s) + "/?verify=" + token.value() +
                      "\n\nIf you did not create an account, ignore this message.\n"};
  if (auto r = s.mailer.send(m); !r) {
    log_line("auth: the verification mail was not sent");
  }
}

// --- handlers -------------------------------------------------------------------------------

bool valid_new_password(Context& ctx, const std::string& pw) {
  if (pw.size() < k_min_password) {
    send_error(ctx.res, 400, "The password must have at least 8 characters.");
    return false;
  }
  if (pw.size() > k_max_password) {
    send_error(ctx.res, 400, "The password is too long (at most 1024 characters).");
    return false;
  }
  return true;
}

// The stored form of a new password, checked first; sends the refusal (400) or the hashing
// failure (503) itself and returns nothing then.
std::optional<std::string> new_password_hash(Context& ctx, const std::string& pw) {
  if (!valid_new_password(ctx, pw)) {
    return std::nullopt;
  }
  auto hash = hash_password(pw);
  if (!hash) {
    send_error(ctx.res, 503, hash.error());
    return std::nullopt;
  }
  return hash.value();
}

void handle_register(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string email = lower_ascii(trim(f.text("email", 254)));
  std::string password = f.text("password", k_max_password);
  std::string name = trim(f.optional_text("name", "", 200));
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!plausible_email(email)) {
    return send_error(ctx.res, 400, "Enter a valid email address.");
  }
  auto hash = new_password_hash(ctx, password);
  if (!hash) {
    return;
  }
  auto id = create_user(s, email, name, *hash, std::nullopt);
  if (!id) {
    if (id.error() == "duplicate") {
      return send_error(ctx.res, 409, "An account with this email already exists. Sign in instead.");
    }
    return server_error(ctx, id.error());
  }
  send_verification_mail(s, id.value(), email);
  reply_with_session(ctx, s, id.value(), 201);
}

void handle_login(Context& ctx, Services& s, LoginThrottle& throttle) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string email = lower_ascii(trim(f.text("email", 254)));
  std::string password = f.text("password", k_max_password);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!throttle.attempt(email, s.clock.now_seconds())) {
    return send_error(ctx.res, 429,
                      "Too many failed sign-ins for this account. Wait 15 minutes and try again.");
  }
  auto rows = s.store.query("SELECT id, COALESCE(password_hash, '') FROM users WHERE email = ?",
                            {email});
  if (!rows) {
    return server_error(ctx, rows.error());
  }
  std::int64_t id = 0;
  std::string hash;
  if (!rows.value().empty()) {
    id = rows.value()[0].integer(0);
    hash = rows.value()[0].text(1);
  }
  if (!verify_password(password, hash)) {
    return send_error(ctx.res, 401, "Wrong email or password.");
  }
  throttle.succeeded(email);
  reply_with_session(ctx, s, id, 200);
}

void handle_me(Context& ctx, Services& s) {
  auto user = current_user(ctx, s);
  if (!user) {
    return;
  }
  send_json(ctx.res, user_json(*user));
}

void handle_password(Context& ctx, Services& s, LoginThrottle& throttle) {
  auto user = current_user(ctx, s);
  if (!user) {
    return;
  }
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string current = f.text("current_password", k_max_password);
  std::string next = f.text("new_password", k_max_password);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!valid_new_password(ctx, next)) {
    return;
  }
  auto rows =
      s.store.query("SELECT COALESCE(password_hash, '') FROM users WHERE id = ?", {user->id});
  if (!rows || rows.value().empty()) {
    return server_error(ctx, rows ? "user vanished" : rows.error());
  }
  std::string stored = rows.value()[0].text(0);
  // A wallet-only account has no password yet; its owner (holding a valid session) sets one.
  // A stolen session must not become a way to guess the password: the same limit as sign-in.
  const std::string key = "user:" + std::to_string(user->id);
  if (!stored.empty()) {
    if (!throttle.attempt(key, s.clock.now_seconds())) {
      return send_error(ctx.res, 429,
                        "Too many wrong passwords. Wait 15 minutes and try again.");
    }
    if (!verify_password(current, stored)) {
      return send_error(ctx.res, 403, "The current password is not correct.");
    }
    throttle.succeeded(key);
  }
  auto hash = hash_password(next);
  if (!hash) {
    return send_error(ctx.res, 503, hash.error());
  }
  std::string keep = token_hash(bearer_token(ctx.req));
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto u = db.exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash.value(), user->id});
    if (!u) {
      return Error{u.error()};
    }
    // Other sessions may belong to whoever knew the old password: end them.
    auto d = db.exec("DELETE FROM auth_tokens WHERE user_id = ? AND token_hash <> ?",
                     {user->id, keep});
    if (!d) {
      return Error{d.error()};
    }
    return Ok{};
  });
  if (!st) {
    return server_error(ctx, st.error());
  }
  send_json(ctx.res, {{"message", "Password changed."}});
}

void handle_forgot(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string email = lower_ascii(trim(f.text("email", 254)));
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!plausible_email(email)) {
    return send_error(ctx.res, 400, "Enter a valid email address.");
  }
  if (!s.mailer.configured()) {
    return send_error(ctx.res, 503,
                      "Mail is not configured on this server, so no reset link can be sent. "
                      "Ask the administrator to set RUVO_SMTP_URL.");
  }
  // The same reply whether or not the account exists: the form must not reveal who has one.
  const json ok = {{"message",
                    "If an account exists for that email, a link to reset the password is on its "
                    "way."}};
  auto rows = s.store.query("SELECT id FROM users WHERE email = ?", {email});
  if (!rows) {
    return server_error(ctx, rows.error());
  }
  if (rows.value().empty()) {
    return send_json(ctx.res, ok);
  }
  std::int64_t id = rows.value()[0].integer(0);
  auto token = new_mail_token(s, id, "reset", k_reset_seconds);
  if (!token) {
    return server_error(ctx, token.error());
  }
  mail::Message m{email, "Reset your ruvo password",
                  "Someone asked to reset the password of your ruvo account.\n\n"
                  "Open this link within one hour to choose a new password:\n\n" +
                      public_url(s) + "/?reset=" + token.value() +
                      "\n\nIf it was not you, ignore this message: your password stays as it "
                      "is.\n"};
  if (auto r = s.mailer.send(m); !r) {
    s.store.exec("DELETE FROM mail_tokens WHERE token_hash = ?", {token_hash(token.value())});
    return send_error(ctx.res, 502, r.error());
  }
  send_json(ctx.res, ok);
}

// Marks a mail token used and returns its user, or nothing when it is unknown, used or old.
// One UPDATE does both, so two racing requests cannot both use the same link.
Result<std::optional<std::int64_t>> consume_mail_token(store::Db& db, const Clock& clock,
                                                       const std::string& token,
                                                       const std::string& purpose) {
  auto rows = db.query(
      "UPDATE mail_tokens SET used_at = ? WHERE token_hash = ? AND purpose = ? "
      "AND used_at IS NULL AND expires_at > ? RETURNING user_id",
      {clock.now_seconds(), token_hash(token), purpose, clock.now_seconds()});
  if (!rows) {
    return Error{rows.error()};
  }
  if (rows.value().empty()) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(rows.value()[0].integer(0));
}

// Uses up a mail link's token and runs `apply` on its account in the same transaction. Sends
// the failure itself (a 500, or a 400 saying `invalid` when the link is unknown, used or too
// old) and returns false then.
bool use_mail_token(Context& ctx, Services& s, const std::string& token, const std::string& purpose,
                    const char* invalid,
                    const std::function<Status(store::Db&, std::int64_t)>& apply) {
  bool found = false;
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto user = consume_mail_token(db, s.clock, token, purpose);
    if (!user) {
      return Error{user.error()};
    }
    if (!user.value()) {
      return Ok{};
    }
    found = true;
    return apply(db, *user.value());
  });
  if (!st) {
    server_error(ctx, st.error());
    return false;
  }
  if (!found) {
    send_error(ctx.res, 400, invalid);
    return false;
  }
  return true;
}

void handle_reset(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string token = f.text("token", 200);
  std::string password = f.text("password", k_max_password);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  auto hash = new_password_hash(ctx, password);
  if (!hash) {
    return;
  }
  const bool used = use_mail_token(
      ctx, s, token, "reset", "This reset link is not valid any more. Ask for a new one.",
      [&](store::Db& db, std::int64_t id) -> Status {
        // The link proved the mailbox: the email counts as verified, and old sessions end.
        auto u = db.exec("UPDATE users SET password_hash = ?, email_verified = 1 WHERE id = ?",
                         {*hash, id});
        if (!u) {
          return Error{u.error()};
        }
        auto d = db.exec("DELETE FROM auth_tokens WHERE user_id = ?", {id});
        return d ? Status(Ok{}) : Status(Error{d.error()});
      });
  if (!used) {
    return;
  }
  send_json(ctx.res, {{"message", "Your password has been changed. You can sign in now."}});
}

void handle_verify(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string token = f.text("token", 200);
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  auto mark_verified = [](store::Db& db, std::int64_t id) -> Status {
    auto u = db.exec("UPDATE users SET email_verified = 1 WHERE id = ?", {id});
    return u ? Status(Ok{}) : Status(Error{u.error()});
  };
  if (!use_mail_token(ctx, s, token, "verify", "This verification link is not valid any more.",
                      mark_verified)) {
    return;
  }
  send_json(ctx.res, {{"message", "Your email is confirmed."}});
}

void handle_web3_nonce(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  std::string address = trim(f.text("address", 100));
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!is_wallet_address(address)) {
    return send_error(ctx.res, 400, "The wallet address must be 0x followed by 40 hex digits.");
  }
  address = lower_ascii(address);
  std::int64_t now = s.clock.now_seconds();
  std::string nonce = random_token().substr(0, 32);
  std::string nonce_token = random_token();
  // The sign-in-with-Ethereum form (EIP-4361): a wallet reads the domain and URI from it and
  // can warn when the page asking for the signature is not that site.
  std::string uri = public_url(s);
  std::string domain = uri.substr(uri.find("://") == std::string::npos ? 0 : uri.find("://") + 3);
  domain = domain.substr(0, domain.find('/'));
  std::string message = domain + " wants you to sign in with your Ethereum account:\n" +
                        checksum_address(address) +
                        "\n\nSign in to ruvo. Signing proves that you own this wallet; it costs "
                        "nothing and sends no transaction.\n\nURI: " +
                        uri + "\nVersion: 1\nChain ID: 1\nNonce: " + nonce +
                        "\nIssued At: " + iso8601(now) +
                        "\nExpiration Time: " + iso8601(now + k_challenge_seconds);
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    // Old challenges are useless; keep the table small.
    auto d = db.exec("DELETE FROM wallet_challenges WHERE expires_at <= ? OR used = 1", {now});
    if (!d) {
      return Error{d.error()};
    }
    auto i = db.exec(
        "INSERT INTO wallet_challenges (token_hash, address, message, expires_at) "
        "VALUES (?, ?, ?, ?)",
        {token_hash(nonce_token), address, message, now + k_challenge_seconds});
    return i ? Status(Ok{}) : Status(Error{i.error()});
  });
  if (!st) {
    return server_error(ctx, st.error());
  }
  send_json(ctx.res, {{"message", message}, {"nonce_token", nonce_token}});
}

// Uses up the challenge (whatever the outcome: a challenge is good for one attempt) and
// checks the signature. Sends the failure reply itself and returns nothing on failure.
std::optional<std::string> verified_wallet(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return std::nullopt;
  }
  FieldReader f(*body);
  std::string nonce_token = f.text("nonce_token", 200);
  std::string signature = trim(f.text("signature", 200));
  if (f.fail_if_invalid(ctx.res)) {
    return std::nullopt;
  }
  auto rows = s.store.query(
      "UPDATE wallet_challenges SET used = 1 WHERE token_hash = ? AND used = 0 AND expires_at > ? "
      "RETURNING address, message",
      {token_hash(nonce_token), s.clock.now_seconds()});
  if (!rows) {
    server_error(ctx, rows.error());
    return std::nullopt;
  }
  if (rows.value().empty()) {
    send_error(ctx.res, 401,
               "This wallet sign-in request has expired or was already used. Try again.");
    return std::nullopt;
  }
  std::string address = rows.value()[0].text(0);
  auto signer = recover_personal_sign(rows.value()[0].text(1), signature);
  if (!signer) {
    send_error(ctx.res, 401, signer.error());
    return std::nullopt;
  }
  if (signer.value() != address) {
    send_error(ctx.res, 401, "The signature was not made by this wallet.");
    return std::nullopt;
  }
  return address;
}

constexpr const char* k_wallet_race =
    "This wallet was registered by another sign-in at the same moment. Sign in again.";

// A unique-wallet conflict found by the database rather than by the check before it: two
// requests raced for the same wallet.
bool wallet_taken(const std::string& error) {
  return error == "duplicate" || error.find("UNIQUE constraint failed: users.wallet") !=
                                     std::string::npos;
}

void handle_web3_login(Context& ctx, Services& s) {
  auto address = verified_wallet(ctx, s);
  if (!address) {
    return;
  }
  auto rows = s.store.query("SELECT id FROM users WHERE wallet = ?", {*address});
  if (!rows) {
    return server_error(ctx, rows.error());
  }
  if (!rows.value().empty()) {
    return reply_with_session(ctx, s, rows.value()[0].integer(0), 200);
  }
  auto id = create_user(s, std::nullopt, "", std::nullopt, *address);
  if (!id) {
    // Another sign-in with the same new wallet created its account a moment ago.
    if (wallet_taken(id.error())) {
      return send_error(ctx.res, 409, k_wallet_race);
    }
    return server_error(ctx, id.error());
  }
  reply_with_session(ctx, s, id.value(), 201);
}

void handle_web3_link(Context& ctx, Services& s) {
  auto user = current_user(ctx, s);
  if (!user) {
    return;
  }
  auto address = verified_wallet(ctx, s);
  if (!address) {
    return;
  }
  auto other = s.store.query("SELECT id FROM users WHERE wallet = ? AND id <> ?",
                             {*address, user->id});
  if (!other) {
    return server_error(ctx, other.error());
  }
  if (!other.value().empty()) {
    return send_error(ctx.res, 409, "This wallet is already linked to another account.");
  }
  auto u = s.store.exec("UPDATE users SET wallet = ? WHERE id = ?", {*address, user->id});
  if (!u) {
    if (wallet_taken(u.error())) {
      return send_error(ctx.res, 409, "This wallet is already linked to another account.");
    }
    return server_error(ctx, u.error());
  }
  send_json(ctx.res, {{"wallet", *address}, {"message", "Wallet linked."}});
}

void register_routes(http::Router& r, Services& s) {
  auto bind = [&s](void (*h)(Context&, Services&)) {
    return [h, &s](Context& ctx) { h(ctx, s); };
  };
  const http::RouteOptions open{.auth = http::Auth::Public};
  r.post("/auth/register", bind(handle_register), open);
  auto throttle = std::make_shared<LoginThrottle>();
  r.post("/auth/login", [&s, throttle](Context& ctx) { handle_login(ctx, s, *throttle); }, open);
  r.get("/auth/me", bind(handle_me));
  auto password_throttle = std::make_shared<LoginThrottle>();
  r.post("/auth/password", [&s, password_throttle](Context& ctx) {
    handle_password(ctx, s, *password_throttle);
  });
  r.post("/auth/forgot", bind(handle_forgot), open);
  r.post("/auth/reset", bind(handle_reset), open);
  r.post("/auth/verify", bind(handle_verify), open);
  r.post("/auth/web3/nonce", bind(handle_web3_nonce), open);
  r.post("/auth/web3/login", bind(handle_web3_login), open);
  r.post("/auth/web3/vincular", bind(handle_web3_link));
}

}  // namespace

std::optional<User> user_for_token(std::string_view token, Services& s) {
  if (token.empty() || token.size() > 200) {
    return std::nullopt;
  }
  auto rows = s.store.query(
      "SELECT u.id, COALESCE(u.email, ''), u.name, COALESCE(u.wallet, ''), u.is_admin, "
      "u.email_verified FROM auth_tokens t JOIN users u ON u.id = t.user_id "
      "WHERE t.token_hash = ? AND t.expires_at > ?",
      {token_hash(token), s.clock.now_seconds()});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return user_from_row(rows.value()[0]);
}

namespace {
constexpr const char* k_sign_in = "Sign in to continue.";
constexpr const char* k_session_gone = "Your session is not valid any more. Sign in again.";
}  // namespace

http::Caller authenticate(const httplib::Request& req, Services& s) {
  std::string token = bearer_token(req);
  if (token.empty()) {
    return {0, k_sign_in};
  }
  auto user = user_for_token(token, s);
  if (!user) {
    return {0, k_session_gone};
  }
  return {user->id, {}, *user};
}

std::optional<User> current_user(http::Context& ctx, Services& s) {
  // The router already checked the token of this very request.
  if (const auto* known = std::any_cast<User>(&ctx.caller)) {
    return *known;
  }
  std::string token = bearer_token(ctx.req);
  if (token.empty()) {
    send_error(ctx.res, 401, k_sign_in);
    return std::nullopt;
  }
  auto user = user_for_token(token, s);
  if (!user) {
    // Also when the account went away after the router admitted the call.
    send_error(ctx.res, 401, k_session_gone);
  }
  return user;
}

Result<std::string> issue_token(std::int64_t user_id, Services& s) {
  std::string token = random_token();
  std::int64_t now = s.clock.now_seconds();
  auto r = s.store.exec(
      "INSERT INTO auth_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
      {token_hash(token), user_id, now, now + k_session_seconds});
  if (!r) {
    return Error{r.error()};
  }
  return token;
}

namespace {
// The account's own facts; hashes, tokens and challenges never leave.
nlohmann::json export_account(Services& s, std::int64_t user_id) {
  auto rows = s.store.query_one(
      "SELECT COALESCE(email, ''), name, COALESCE(wallet, ''), created_at FROM users "
      "WHERE id = ?",
      {user_id});
  if (!rows || rows.value().empty()) {
    return nlohmann::json::object();
  }
  const auto& u = rows.value()[0];
  return {{"account",
           {{"email", u.text(0).empty() ? nlohmann::json() : nlohmann::json(u.text(0))},
            {"name", u.text(1)},
            {"wallet", u.text(2).empty() ? nlohmann::json() : nlohmann::json(u.text(2))},
            {"created_at", iso8601(u.integer(3))}}}};
}
}  // namespace

Family family() {
  return Family{"auth", k_migrations, register_routes, export_account};
}

}  // namespace ruvo::server::auth
