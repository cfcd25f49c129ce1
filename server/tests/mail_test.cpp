// Password reset and email verification through a real SMTP conversation with a local sink.
#include <gtest/gtest.h>

#include <regex>

#include "tests/backend.h"
#include "tests/smtp_sink.h"

namespace ruvo::server::testing {
namespace {

// Finds kind followed by "=" and exactly 64 lowercase hex digits, such as a "verify=" link in a
// mail. It returns the first match's digits, or "" when the mail has none.
std::string link_token(const std::string& mail, const std::string& kind) {
  std::smatch m;
  std::regex re(kind + "=([0-9a-f]{64})");
  return std::regex_search(mail, m, re) ? m[1].str() : std::string();
}

TEST(Mail, ForgotAndResetThroughSmtp) {
  TempDir dir;
  SmtpSink sink;
  Backend b(dir.path, {{"RUVO_SMTP_URL", "smtp://127.0.0.1:" + std::to_string(sink.port())},
                       {"RUVO_PUBLIC_URL", "http://localhost:8000"}});
  std::string session = register_account(b, "ana@example.com", "old password");

  // Registration sends the confirmation link.
  auto mails = sink.wait_for(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("To: <ana@example.com>"), std::string::npos);
  std::string verify = link_token(mails[0], "verify");
  ASSERT_FALSE(verify.empty()) << mails[0];
  EXPECT_EQ(b.post("/auth/verify", {{"token", verify}}).status, 200);
  EXPECT_EQ(b.get("/auth/me", session).json()["email_verified"], true);
  // Using the same verify token a second time fails with 400.
  EXPECT_EQ(b.post("/auth/verify", {{"token", verify}}).status, 400);

  // An unknown address gets the same answer and no mail.
  auto unknown = b.post("/auth/forgot", {{"email", "nobody@example.com"}});
  auto known = b.post("/auth/forgot", {{"email", "ana@example.com"}});
  ASSERT_EQ(known.status, 200) << known.body;
  EXPECT_EQ(unknown.status, 200);
  // The bodies for the unknown and the known address are identical, so the reply does not tell
  // whether an account exists. Only the known address produced a mail, the second one in the sink.
  EXPECT_EQ(unknown.body, known.body);
  mails = sink.wait_for(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[1].find("Subject: Reset your ruvo password"), std::string::npos);
  EXPECT_NE(mails[1].find("http://localhost:8000/?reset="), std::string::npos);
  std::string reset = link_token(mails[1], "reset");
  ASSERT_FALSE(reset.empty()) << mails[1];

  auto weak = b.post("/auth/reset", {{"token", reset}, {"password", "short"}});
  EXPECT_EQ(weak.status, 400);
  auto done = b.post("/auth/reset", {{"token", reset}, {"password", "new password"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_FALSE(done.json()["message"].get<std::string>().empty());
  auto again = b.post("/auth/reset", {{"token", reset}, {"password", "third password"}});
  // The reset above that was refused for its short password did not use up the token; the
  // successful one did.
  EXPECT_EQ(again.status, 400);  // a link works once

  EXPECT_EQ(b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "new password"}})
                .status,
            200);
  EXPECT_EQ(b.post("/auth/login", {{"email", "ana@example.com"}, {"password", "old password"}})
                .status,
            401);
  // The session from registration stopped working after the reset.
  EXPECT_EQ(b.get("/auth/me", session).status, 401);  // the reset ended old sessions
  // Still two mails: the reset itself sent none.
  EXPECT_EQ(sink.count(), 2u);

  // No one-time token ever reaches the log.
  std::string log = b.log();
  EXPECT_EQ(log.find(verify), std::string::npos);
  EXPECT_EQ(log.find(reset), std::string::npos);
}

TEST(Mail, WithoutSmtpForgotSaysMailIsNotConfigured) {
  TempDir dir;
  Backend b(dir.path);
  register_account(b, "ana@example.com", "old password");
  auto r = b.post("/auth/forgot", {{"email", "ana@example.com"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("Mail is not configured"), std::string::npos) << r.body;
  // Without mail, a token that was never issued still gets 400.
  EXPECT_EQ(b.post("/auth/reset", {{"token", std::string(64, 'a')}, {"password", "12345678"}})
                .status,
            400);
}

TEST(Mail, UnreachableSmtpIsAFailureNotASuccess) {
  TempDir dir;
  int dead_port;
  {
    // The sink is destroyed at the end of this block, so dead_port had a listener a moment ago and
    // has none now.
    SmtpSink closed;  // a port that was free a moment ago and is closed now
    dead_port = closed.port();
  }
  Backend b(dir.path, {{"RUVO_SMTP_URL", "smtp://127.0.0.1:" + std::to_string(dead_port)}});
  register_account(b, "ana@example.com", "old password");
  auto r = b.post("/auth/forgot", {{"email", "ana@example.com"}});
  // 502, not the 503 that means mail is not configured: mail is configured here, but delivery
  // failed.
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "The email could not be sent. Try again later.");
}

}  // namespace
}  // namespace ruvo::server::testing
