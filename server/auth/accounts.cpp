/*
 * Handles accounts: registration, password sign-in, the current user, password change, and the
 * bearer-token sessions that authenticated routes rely on. Passwords and tokens are stored only as
 * hashes. A session is a random token whose hash sits in auth_tokens with an expiry, and
 * user_for_token joins that row back to its user. Sign-in and password change each pass through
 * their own LoginThrottle, one keyed by email and the other by user id. register_routes also adds
 * the mail and wallet routes, and family() bundles the migrations, routes and data export.
 */
#include "auth/accounts.h"

#include <ctime>
#include <memory>

#include "auth/crypto.h"
#include "auth/shared.h"
#include "core/log.h"
#include "http/response.h"
#include "store/store.h"

namespace ruvo::server::auth {

namespace {

using http::Context;
using http::FieldReader;
using http::send_error;
using http::send_json;
using nlohmann::json;

// Ninety days: 90 × 24 × 3600 = 7,776,000 seconds after the token is issued.
constexpr std::int64_t k_session_seconds = 90LL * 24 * 3600;

// email, password_hash and wallet may be NULL; the queries below turn them into '' with COALESCE.
// Deleting a user also removes its tokens through the cascades.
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

// An empty wallet is sent as null, but an empty email stays "".
json user_json(const User& u) {
  return {{"id", u.id},
          {"email", u.email},
          {"name", u.name},
          {"wallet", u.wallet.empty() ? json(nullptr) : json(u.wallet)},
          {"is_admin", u.is_admin},
          {"email_verified", u.email_verified}};
}

// The trailing space lets a WHERE clause be appended directly; the column order must match
// user_from_row.
constexpr const char* k_user_cols =
    "SELECT id, COALESCE(email, ''), name, COALESCE(wallet, ''), is_admin, email_verified "
    "FROM users ";

// Columns in the order of k_user_cols and of the join in user_for_token; the 0/1 flags become
// bools.
User user_from_row(const store::Row& r) {
  return User{r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4) != 0, r.integer(5) != 0};
}

// Returns nothing both when the query fails and when no row matches.
std::optional<User> load_user(Services& s, std::int64_t id) {
  auto rows = s.store.query(std::string(k_user_cols) + "WHERE id = ?", {id});
  if (!rows || rows.value().empty()) {
    return std::nullopt;
  }
  return user_from_row(rows.value()[0]);
}

void handle_register(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  // The email is trimmed and lowercased, as it is in sign-in, so both compare the same stored
  // form.
  std::string email = lower_ascii(trim(f.text("email", 254)));
  std::string password = f.text("password", k_max_password);
  std::string name = trim(f.optional_text("name", "", 200));
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!plausible_email(email)) {
    return send_error(ctx.res, 400, "Enter a valid email address.");
  }
  // An empty result ends the handler here without sending anything further from it.
  auto hash = new_password_hash(ctx, password);
  if (!hash) {
    return;
  }
  auto id = create_user(s, email, name, *hash, std::nullopt);
  if (!id) {
    // create_user reports a taken email with the text "duplicate"; any other error goes to
    // server_error.
    if (id.error() == "duplicate") {
      return send_error(ctx.res, 409,
                        "An account with this email already exists. Sign in instead.");
    }
    return server_error(ctx, id.error());
  }
  // The mail is sent before the session reply, and its outcome does not change the reply.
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
  // The throttle runs before the account lookup and is keyed on the email as typed, so attempts on
  // unknown emails are counted too.
  if (!throttle.attempt(email, s.clock.now_seconds())) {
    return send_error(ctx.res, 429,
                      "Too many failed sign-ins for this account. Wait 15 minutes and try again.");
  }
  auto rows =
      s.store.query("SELECT id, COALESCE(password_hash, '') FROM users WHERE email = ?", {email});
  if (!rows) {
    return server_error(ctx, rows.error());
  }
  // For an unknown email the hash stays empty and verify_password still runs, so the reply is the
  // same 401 as for a wrong password.
  std::int64_t id = 0;
  std::string hash;
  if (!rows.value().empty()) {
    id = rows.value()[0].integer(0);
    hash = rows.value()[0].text(1);
  }
  if (!verify_password(password, hash)) {
    return send_error(ctx.res, 401, "Wrong email or password.");
  }
  // Only a successful sign-in clears the count for this email.
  throttle.succeeded(email);
  reply_with_session(ctx, s, id, 200);
}

void handle_me(Context& ctx, Services& s) {
  // When this returns nothing, current_user has already sent the 401.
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
  // The new password is validated before the current one is checked.
  if (!valid_new_password(ctx, next)) {
    return;
  }
  auto rows =
      s.store.query("SELECT COALESCE(password_hash, '') FROM users WHERE id = ?", {user->id});
  if (!rows || rows.value().empty()) {
    // A query error passes its own message; a successful query with no row reports that the user
    // vanished.
    return server_error(ctx, rows ? "user vanished" : rows.error());
  }
  std::string stored = rows.value()[0].text(0);
  // A wallet-only account has no password yet; its owner (holding a valid session) sets one.
  // A stolen session must not become a way to guess the password: the same limit as sign-in.
  const std::string key = "user:" + std::to_string(user->id);
  // Wallet-only accounts, with no stored hash, skip both the throttle and the current-password
  // check.
  if (!stored.empty()) {
    if (!throttle.attempt(key, s.clock.now_seconds())) {
      return send_error(ctx.res, 429, "Too many wrong passwords. Wait 15 minutes and try again.");
    }
    if (!verify_password(current, stored)) {
      return send_error(ctx.res, 403, "The current password is not correct.");
    }
    throttle.succeeded(key);
  }
  // If hashing fails, the reply is a 503 carrying hash's message.
  auto hash = hash_password(next);
  if (!hash) {
    return send_error(ctx.res, 503, hash.error());
  }
  // The hash of this request's own token is kept, so the caller stays signed in after the change.
  std::string keep = token_hash(bearer_token(ctx.req));
  // The update and the deletion of other sessions are applied together or not at all.
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto u = db.exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash.value(), user->id});
    if (!u) {
      return Error{u.error()};
    }
    // Other sessions may belong to whoever knew the old password: end them.
    auto d =
        db.exec("DELETE FROM auth_tokens WHERE user_id = ? AND token_hash <> ?", {user->id, keep});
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

void register_routes(http::Router& r, Services& s) {
  // bind adapts a plain handler to the router's callback and captures `s` by reference, so
  // Services must outlive the router.
  auto bind = [&s](void (*h)(Context&, Services&)) { return [h, &s](Context& ctx) { h(ctx, s); }; };
  const http::RouteOptions open{.auth = http::Auth::Public};
  r.post("/auth/register", bind(handle_register), open);
  // Each throttle lives in a shared_ptr held by its route's lambda, so sign-in and password-change
  // counts are kept apart.
  auto throttle = std::make_shared<LoginThrottle>();
  r.post(
      "/auth/login", [&s, throttle](Context& ctx) { handle_login(ctx, s, *throttle); }, open);
  // Without `open`, this route and /auth/password use the router's default options.
  r.get("/auth/me", bind(handle_me));
  auto password_throttle = std::make_shared<LoginThrottle>();
  r.post("/auth/password",
         [&s, password_throttle](Context& ctx) { handle_password(ctx, s, *password_throttle); });
  register_mail_routes(r, s);
  register_wallet_routes(r, s);
}

}  // namespace

// A token is issued first and then the user row is reloaded for the reply; if either step fails,
// the reply goes through server_error.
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

std::optional<User> user_for_token(std::string_view token, Services& s) {
  // An empty token or one longer than 200 characters is refused without a query.
  if (token.empty() || token.size() > 200) {
    return std::nullopt;
  }
  // The expiry is compared with the current clock, so an expired token matches no row.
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

// Both failure cases return id 0 with the message to show: one when no token was sent, the other
// when the token matches no live session.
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

// Only the hash is stored; the plain token is returned once, to be sent to the client.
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
  // An empty email or wallet becomes JSON null, and created_at is given as ISO 8601.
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

// Bundles this family's name, migrations, routes and account export.
Family family() { return Family{"auth", k_migrations, register_routes, export_account}; }

}  // namespace ruvo::server::auth
