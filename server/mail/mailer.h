#pragma once
// Outgoing mail through libcurl's SMTP client. Without RUVO_SMTP_URL every send fails with a
// clear sentence. Mail bodies carry one-time tokens, so nothing here logs a body or a URL
// with a token in it.
#include <mutex>
#include <string>

#include "core/config.h"
#include "core/result.h"

namespace ruvo::server::mail {

struct Message {
  std::string to;
  std::string subject;
  std::string body;  // plain text
};

class Mailer {
 public:
  explicit Mailer(SmtpConfig config) : m_config(std::move(config)) {}
  virtual ~Mailer() = default;

  bool configured() const { return m_config.configured(); }
  /// Sends synchronously; fails with a sentence fit for the person who asked.
  virtual Status send(const Message& message);

 private:
  SmtpConfig m_config;
  std::mutex m_mu;  // one SMTP conversation at a time keeps the relay happy
};

/// The RFC 5322 text of a message (headers + CRLF body, dot-stuffing left to curl).
std::string format_message(const std::string& from, const Message& m, const std::string& date,
                           const std::string& message_id);

/// The bare address inside "Name <addr>" (or the text itself).
std::string bare_address(const std::string& from);

}  // namespace ruvo::server::mail
