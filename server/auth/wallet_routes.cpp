// Wallet sign-in: a signed challenge in the sign-in-with-Ethereum form proves the wallet.
#include "auth/crypto.h"
#include "auth/shared.h"
#include "auth/wallet.h"
#include "http/response.h"
#include "store/store.h"

namespace ruvo::server::auth {

namespace {

using http::Context;
using http::FieldReader;
using http::send_error;
using http::send_json;

constexpr std::int64_t k_challenge_seconds = 600;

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
  std::string message =
      domain + " wants you to sign in with your Ethereum account:\n" + checksum_address(address) +
      "\n\nSign in to ruvo. Signing proves that you own this wallet; it costs "
      "nothing and sends no transaction.\n\nURI: " +
      uri + "\nVersion: 1\nChain ID: 1\nNonce: " + nonce + "\nIssued At: " + iso8601(now) +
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
  return error == "duplicate" ||
         error.find("UNIQUE constraint failed: users.wallet") != std::string::npos;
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
  auto other =
      s.store.query("SELECT id FROM users WHERE wallet = ? AND id <> ?", {*address, user->id});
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

}  // namespace

void register_wallet_routes(http::Router& r, Services& s) {
  auto bind = [&s](void (*h)(Context&, Services&)) { return [h, &s](Context& ctx) { h(ctx, s); }; };
  r.post("/auth/web3/nonce", bind(handle_web3_nonce), {.auth = http::Auth::Public});
  r.post("/auth/web3/login", bind(handle_web3_login), {.auth = http::Auth::Public});
  r.post("/auth/web3/vincular", bind(handle_web3_link));
}

}  // namespace ruvo::server::auth
