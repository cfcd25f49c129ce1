/*
 * Sends plain-text mail over SMTP through libcurl. Mailer::send refuses at once when mail is
 * unconfigured or when the recipient, subject or sender holds a line break. It then builds the
 * whole message with format_message and streams it to curl through read_cb. A mutex lets only one
 * conversation run at a time, and each call creates and cleans up its own curl handle.
 */
#include "mail/mailer.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cstring>
#include <ctime>

#include "core/log.h"

namespace ruvo::server::mail {

namespace {
// This is the read cursor over the message text; data is borrowed and must outlive the transfer.
struct Upload {
  const std::string* data;
  size_t pos = 0;
};

// curl calls this repeatedly; each call copies at most size*n bytes from pos, and returning 0 ends
// the upload. A 100000-byte message read through a 65536-byte buffer goes out as 65536, then
// 34464, then 0.
size_t read_cb(char* buf, size_t size, size_t n, void* userp) {
  auto* up = static_cast<Upload*>(userp);
  size_t room = size * n;
  size_t left = up->data->size() - up->pos;
  size_t k = left < room ? left : room;
  std::memcpy(buf, up->data->data() + up->pos, k);
  up->pos += k;
  return k;
}

// A CR or LF in a header value would begin a new header line.
bool header_safe(const std::string& s) {
  return s.find_first_of("\r\n") == std::string::npos;
}

// gmtime_r fills a local tm instead of shared static storage, so concurrent sends do not overwrite
// each other's time; the offset is always +0000.
std::string rfc2822_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}
}  // namespace

std::string bare_address(const std::string& from) {
  auto lt = from.find('<');
  auto gt = from.find('>', lt == std::string::npos ? 0 : lt);
  if (lt != std::string::npos && gt != std::string::npos) {
    return from.substr(lt + 1, gt - lt - 1);
  }
  return from;
}

std::string format_message(const std::string& from, const Message& m, const std::string& date,
                           const std::string& message_id) {
  std::string out;
  out += "Date: " + date + "\r\n";
  out += "From: " + from + "\r\n";
  out += "To: <" + m.to + ">\r\n";
  out += "Subject: " + m.subject + "\r\n";
  out += "Message-ID: " + message_id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  // Normalise bare LF to CRLF as SMTP requires.
  for (size_t i = 0; i < m.body.size(); ++i) {
    char c = m.body[i];
    // An LF already preceded by CR is copied as it is, so existing CRLF pairs are not doubled; a
    // lone CR is left alone.
    if (c == '\n' && (i == 0 || m.body[i - 1] != '\r')) {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  // The message always ends in CRLF; with an empty body, the CRLF that closes the headers already
  // satisfies this.
  if (out.size() < 2 || out.substr(out.size() - 2) != "\r\n") {
    out += "\r\n";
  }
  return out;
}

Status Mailer::send(const Message& message) {
  if (!configured()) {
    return Error{"Mail is not configured on this server (RUVO_SMTP_URL is not set), so no email can be sent."};
  }
  // Addresses come from users: no header injection.
  if (!header_safe(message.to) || !header_safe(message.subject) || !header_safe(m_config.from)) {
    return Error{"This email address cannot receive mail."};
  }
  // The lock is held through the whole transfer, which can last up to the 30-second timeout, so
  // concurrent senders wait their turn.
  std::lock_guard lock(m_mu);
  // 12 random bytes become 24 hex characters for the Message-ID, and hex has one more byte for the
  // terminating NUL.
  unsigned char rnd[12];
  randombytes_buf(rnd, sizeof rnd);
  char hex[sizeof rnd * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
  std::string payload = format_message(m_config.from, message, rfc2822_now(),
                                       std::string("<") + hex + "@ruvo.localhost>");
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return Error{"The email could not be sent. Try again later."};
  }
  Upload up{&payload};
  // The envelope sender is the bare address in angle brackets, while the From header keeps the
  // display name.
  std::string from_addr = "<" + bare_address(m_config.from) + ">";
  std::string to_addr = "<" + message.to + ">";
  curl_slist* rcpt = curl_slist_append(nullptr, to_addr.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, m_config.url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from_addr.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // Without NOSIGNAL, curl may use signals for timeouts, which does not suit a multi-threaded
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Only smtp and smtps URLs are accepted, so the configured URL cannot make curl speak another
  // protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (!m_config.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_config.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_config.password.c_str());
    // Credentials never travel in the clear: smtp:// must upgrade with STARTTLS.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  } else {
    // Without credentials, TLS is attempted but plain SMTP is still accepted.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  }
  CURLcode rc = curl_easy_perform(curl);
  // The recipient list and the handle are freed before the result is checked, so both paths
  // release them.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    log_line(std::string("mail: sending failed: ") + curl_easy_strerror(rc));
    return Error{"The email could not be sent. Try again later."};
  }
  return Ok{};
}

}  // namespace ruvo::server::mail
