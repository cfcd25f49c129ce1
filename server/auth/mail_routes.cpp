// The links sent by mail: password reset and email confirmation.
#include <functional>

#include "auth/crypto.h"
#include "auth/shared.h"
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

// One hour, matching the "within one hour" wording of the reset mail.
constexpr std::int64_t k_reset_seconds = 3600;
// Three days, 259,200 seconds.
constexpr std::int64_t k_verify_seconds = 3LL * 24 * 3600;

// A one-time mail token (reset or verify): stored hashed, earlier unused ones of the same
// purpose dropped so only the newest link works.
Result<std::string> new_mail_token(Services& s, std::int64_t user_id, const std::string& purpose,
                                   std::int64_t lifetime) {
  // The plain token is returned to the caller for the link. Only its hash reaches the database.
  std::string token = random_token();
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    // The delete and the insert share one transaction, so a user never has two live links of the
    // same purpose.
    auto del =
        db.exec("DELETE FROM mail_tokens WHERE user_id = ? AND purpose = ?", {user_id, purpose});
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

void handle_forgot(Context& ctx, Services& s) {
  auto body = http::json_body(ctx);
  if (!body) {
    return;
  }
  FieldReader f(*body);
  // Surrounding whitespace is removed before lower-casing. The 254-character cap equals
  // plausible_email's upper bound.
  std::string email = lower_ascii(trim(f.text("email", 254)));
  if (f.fail_if_invalid(ctx.res)) {
    return;
  }
  if (!plausible_email(email)) {
    return send_error(ctx.res, 400, "Enter a valid email address.");
  }
  // Checked before the account lookup, so this 503 comes for every address and reveals nothing
  // about which exist.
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
  // Only the first row's id is used.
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
    // A link whose mail was never delivered is removed again so it cannot be used. The result of
    // this delete is not checked.
    s.store.exec("DELETE FROM mail_tokens WHERE token_hash = ?", {token_hash(token.value())});
    // The mailer's own error text goes back to the client as a 502.
    return send_error(ctx.res, 502, r.error());
  }
  send_json(ctx.res, ok);
}

// Marks a mail token used and returns its user, or nothing when it is unknown, used or old.
// One UPDATE does both, so two racing requests cannot both use the same link.
Result<std::optional<std::int64_t>> consume_mail_token(store::Db& db, const Clock& clock,
                                                       const std::string& token,
                                                       const std::string& purpose) {
  // The strict "expires_at > now" check rejects a link at its expiry second. A token stored with
  // expiry 4600 is refused by a request at time 4600.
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
  // Set inside the callback because the transaction's Ok does not tell "no such link" apart from
  // "link used and applied".
  bool found = false;
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    auto user = consume_mail_token(db, s.clock, token, purpose);
    if (!user) {
      return Error{user.error()};
    }
    // An unknown, used or expired link is not an error for the transaction; the 400 is sent after
    // it ends.
    if (!user.value()) {
      return Ok{};
    }
    found = true;
    // An error from apply becomes the transaction's result, so the caller answers 500 rather than
    // success.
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
  // The password is validated and hashed before the link is consumed, so a rejected password
  // leaves the link usable for another try.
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
        // Deleting every session row signs the account out everywhere, including whoever knew the
        // old password.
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
  // Captures nothing, so it converts to the std::function that use_mail_token takes.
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

}  // namespace

// Never fails its caller. Without a mailer it does nothing, and token or send failures are only
// logged.
void send_verification_mail(Services& s, std::int64_t user_id, const std::string& email) {
  if (!s.mailer.configured()) {
    return;
  }
  // Issuing a new link drops any earlier unused verify link for this user.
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

void register_mail_routes(http::Router& r, Services& s) {
  // Wraps a plain handler so it receives the Services captured by reference, which must outlive
  // the router.
  auto bind = [&s](void (*h)(Context&, Services&)) { return [h, &s](Context& ctx) { h(ctx, s); }; };
  // Public routes need no bearer token; these links are used by people who cannot sign in.
  const http::RouteOptions open{.auth = http::Auth::Public};
  r.post("/auth/forgot", bind(handle_forgot), open);
  r.post("/auth/reset", bind(handle_reset), open);
  r.post("/auth/verify", bind(handle_verify), open);
}

}  // namespace ruvo::server::auth
