/*
 * Holds the helpers that the auth route files share: ASCII text normalisation, a lenient email
 * check, time and URL formatting, and bearer-header parsing. It also provides the generic 500
 * reply, password length checks with hashing, and account creation. create_user runs its
 * first-account check, duplicate-email check and insert in one store transaction. The first row
 * ever inserted is therefore flagged administrator, and a taken email is reported as "duplicate".
 * The Context-taking helpers send their own error reply and return a failure value, so callers
 * just return.
 */
#include "auth/shared.h"

#include <ctime>

#include "auth/crypto.h"
#include "core/log.h"
#include "http/response.h"
#include "store/store.h"

namespace ruvo::server::auth {

using http::Context;
using http::send_error;

std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    // Only A to Z change. Non-ASCII bytes pass through untouched.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

std::string trim(const std::string& s) {
  // Input made only of spaces, tabs and line breaks yields "". "  a b \n" yields "a b".
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) {
    return {};
  }
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool plausible_email(const std::string& e) {
  if (e.size() < 3 || e.size() > 254) {
    return false;
  }
  for (unsigned char c : e) {
    // Bytes above 0x7f pass because c is unsigned, so non-ASCII addresses are allowed. Spaces,
    // control characters, DEL, angle brackets and commas are refused.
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
  // gmtime_r is the POSIX thread-safe form. Time 0 gives "1970-01-01T00:00:00Z", 20 characters,
  // well under the 32-byte buffer.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string public_url(const Services& s) {
  if (!s.config.public_url.empty()) {
    return s.config.public_url;
  }
  // Without a configured public URL, links point at this machine on the server's own port.
  return "http://localhost:" + std::to_string(s.config.port);
}

void server_error(Context& ctx, const std::string& detail) {
  log_line("auth: " + detail);
  send_error(ctx.res, 500, "The local server could not complete this request. Please try again.");
}

std::string bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  // The scheme is matched case-insensitively, and a header of just "Bearer " is too short and
  // yields "". "bearer  abc " yields "abc".
  if (h.size() > 7 && lower_ascii(h.substr(0, 7)) == "bearer ") {
    return trim(h.substr(7));
  }
  return {};
}

Result<std::int64_t> create_user(Services& s, const std::optional<std::string>& email,
                                 const std::string& name, const std::optional<std::string>& hash,
                                 const std::optional<std::string>& wallet) {
  std::int64_t id = 0;
  bool duplicate = false;
  auto st = s.store.transaction([&](store::Db& db) -> Status {
    // The count runs inside the same transaction as the insert, so the emptiness check and the new
    // row go together.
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
        // The flag separates a taken email from a database failure. Returning an error also stops
        // the insert.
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
    // Read inside the transaction, right after this connection's insert.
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

bool valid_new_password(Context& ctx, const std::string& pw) {
  // Sizes are counted in bytes, so multi-byte characters count more than once toward both limits.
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
  // May wait for a free hashing slot before it starts.
  auto hash = hash_password(pw);
  if (!hash) {
    send_error(ctx.res, 503, hash.error());
    return std::nullopt;
  }
  return hash.value();
}

}  // namespace ruvo::server::auth
