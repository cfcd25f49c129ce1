/*
 * Runs a loopback SMTP listener on a kernel-chosen port, with one background thread that takes one
 * connection at a time, answers each command with a fixed reply and stores every DATA body in
 * m_messages. The constructor binds the socket and starts the thread. session splits the input
 * into CRLF lines, appends each finished message under m_mu and then wakes m_cv so that wait_for
 * can return. The destructor sets m_stop, which serve and session both check every 100 ms, before
 * it joins the thread.
 */
#include "tests/smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace ruvo::server::testing {

SmtpSink::SmtpSink() {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname below reads that port back for
  // port().
  a.sin_port = 0;
  bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(m_listen, 8);
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_thread = std::thread([this] { serve(); });
}

SmtpSink::~SmtpSink() {
  // This must come before join, because serve only leaves its loop once it sees m_stop, at most
  // one 100 ms poll later.
  m_stop = true;
  m_thread.join();
  close(m_listen);
}

void SmtpSink::serve() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      session(fd);
      close(fd);
    }
  }
}

void SmtpSink::session(int fd) {
  auto say = [fd](const std::string& s) { (void)!write(fd, s.data(), s.size()); };
  say("220 sink ESMTP\r\n");
  std::string buf;
  bool in_data = false;
  std::string data;
  // A client that stalls loses its session after 20 seconds, so the accept loop can move on.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!m_stop && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    char tmp[4096];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n <= 0) {
      return;
    }
    buf.append(tmp, static_cast<size_t>(n));
    size_t eol;
    while ((eol = buf.find("\r\n")) != std::string::npos) {
      std::string line = buf.substr(0, eol);
      buf.erase(0, eol + 2);
      if (in_data) {
        if (line == ".") {
          in_data = false;
          {
            std::lock_guard lock(m_mu);
            m_messages.push_back(data);
          }
          m_cv.notify_all();
          data.clear();
          say("250 queued\r\n");
        } else {
          // Undoes dot-stuffing, so a line sent as "..x" is stored as ".x". Lines are joined with
          // a bare \n, so stored bodies never contain CR LF.
          data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\n";
        }
        continue;
      }
      // Only the first four characters choose the reply, and any other verb, such as MAIL or RCPT,
      // gets a plain 250.
      std::string verb = line.substr(0, 4);
      for (auto& c : verb) {
        c = static_cast<char>(toupper(c));
      }
      if (verb == "EHLO" || verb == "HELO") {
        say("250 sink\r\n");
      } else if (verb == "DATA") {
        in_data = true;
        say("354 go ahead\r\n");
      } else if (verb == "QUIT") {
        say("221 bye\r\n");
        return;
      } else {
        say("250 ok\r\n");
      }
    }
  }
}

std::vector<std::string> SmtpSink::wait_for(size_t n, int timeout_ms) {
  std::unique_lock lock(m_mu);
  m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                [&] { return m_messages.size() >= n; });
  return m_messages;
}

size_t SmtpSink::count() {
  std::lock_guard lock(m_mu);
  return m_messages.size();
}

}  // namespace ruvo::server::testing
