/*
 * Tests the message text and the refusals of Mailer::send without any network: CRLF conversion,
 * address extraction, the unconfigured error, and rejection of line breaks in the recipient or
 * subject.
 */
#include "mail/mailer.h"

#include <gtest/gtest.h>

namespace ruvo::server::mail {
namespace {

TEST(Mailer, MessageTextUsesCrlfAndKeepsTheBody) {
  Message m{"ana@example.com", "Reset", "line one\nline two\r\n.starts with a dot"};
  std::string text = format_message("ruvo <no-reply@localhost>", m, "Mon, 1 Jan 2026 00:00:00 +0000",
                                    "<id@x>");
  EXPECT_NE(text.find("To: <ana@example.com>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n.starts with a dot\r\n"), std::string::npos);
  // Converted blank lines read "\r\n\r\n", so a "\n\n" anywhere would mean a bare LF survived.
  EXPECT_EQ(text.find("\n\n"), std::string::npos);  // no bare LF anywhere
  EXPECT_EQ(bare_address("ruvo <no-reply@localhost>"), "no-reply@localhost");
  EXPECT_EQ(bare_address("x@y.z"), "x@y.z");
}

TEST(Mailer, RefusesWithoutConfigurationAndRefusesHeaderInjection) {
  Mailer off(SmtpConfig{});
  auto r = off.send({"ana@example.com", "s", "b"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Mail is not configured"), std::string::npos);
  // Never reaches the network: the recipient would add a header.
  Mailer on(SmtpConfig{"smtp://127.0.0.1:9", "ruvo <a@b.c>", "", ""});
  for (const Message& m : {Message{"ana@example.com\r\nBcc: all@example.com", "s", "b"},
                           Message{"ana@example.com", "s\nBcc: x@y.z", "b"}}) {
    auto sent = on.send(m);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "This email address cannot receive mail.");
  }
}

}  // namespace
}  // namespace ruvo::server::mail
