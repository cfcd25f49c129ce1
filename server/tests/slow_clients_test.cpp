// Slow and greedy clients against the real binary: a request that arrives too slowly is cut
// at its deadline, one address cannot hold more than its share of connections, and neither
// rule touches anyone else, idle keep-alive connections or long streamed answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/backend.h"

namespace ruvo::server::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A raw client connection from `source` (any 127.x address works on loopback).
class Raw {
 public:
  Raw(int port, const char* source = "127.0.0.1") {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~Raw() { close(); }
  Raw(const Raw&) = delete;

  bool connected() const { return m_fd >= 0; }
  void close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  bool send(const std::string& data) {
    return ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(data.size());
  }
  // True once the server ended the connection (waits at most `ms`).
  bool closed_within(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) {
      return false;
    }
    char buf[4096];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
    m_received.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return n <= 0 || closed_within(0);
  }
  // Everything up to the end of one reply whose length is given, or to the end of the
  // connection (10 s at most).
  std::string reply() {
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      auto head_end = m_received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto at = m_received.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) {
          size_t length = std::stoul(m_received.substr(at + 16));
          if (m_received.size() >= head_end + 4 + length) {
            std::string out = m_received.substr(0, head_end + 4 + length);
            m_received.erase(0, out.size());
            return out;
          }
        }
      }
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
          break;
        }
        m_received.append(buf, static_cast<size_t>(n));
      }
    }
    return std::exchange(m_received, {});
  }

 private:
  int m_fd = -1;
  std::string m_received;
};

std::string health_request(int port) {
  return "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

TEST(SlowClients, ARequestStillArrivingAtItsDeadlineIsCutWhileOthersAreServed) {
  TempDir dir;
  Backend b(dir.path, {{"RUVO_REQUEST_DEADLINE_S", "1"}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(b.port()) + "\r\n";
  struct Case {
    const char* name;
    std::string complete;  // sent at once
    std::string trickle;   // then one byte every 50 ms, never to the end
  } cases[] = {
      {"request line and headers", "GET /health HTTP/1.1\r\n",
       host + "X-Slow: " + std::string(400, 'a')},
      {"body",
       "POST /auth/login HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 500\r\n\r\n",
       "{\"email\":\"" + std::string(480, 'a')},
  };
  for (auto& c : cases) {
    Raw slow(b.port());
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send(c.complete));
    const auto start = Clock::now();
    bool cut = false;
    for (size_t i = 0; i < c.trickle.size() && !cut; ++i) {
      slow.send(c.trickle.substr(i, 1));
      cut = slow.closed_within(50);
      if (i % 5 == 0) {
        EXPECT_EQ(b.get("/health").status, 200) << c.name;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(cut) << c.name << ": still open after " << seconds << " s";
    EXPECT_GE(seconds, 0.9) << c.name << ": cut before its deadline";
    EXPECT_LT(seconds, 5.0) << c.name;
  }
  EXPECT_EQ(b.get("/health").status, 200);
}

TEST(SlowClients, IdleKeepAliveAndLongAnswersOutliveTheDeadline) {
  TempDir dir;
  Backend b(dir.path, {{"RUVO_REQUEST_DEADLINE_S", "1"}, {"RUVO_OFFLINE_PACE_MS", "30"}});
  // Between two requests a connection waits for as long as keep-alive allows.
  Raw idle(b.port());
  ASSERT_TRUE(idle.send(health_request(b.port())));
  EXPECT_NE(idle.reply().find("200 OK"), std::string::npos);
  EXPECT_FALSE(idle.closed_within(1500));
  ASSERT_TRUE(idle.send(health_request(b.port())));
  EXPECT_NE(idle.reply().find("200 OK"), std::string::npos);

  // An answer streams for longer than the deadline and ends whole.
  std::string token = register_account(b, "ana@example.com", "correct horse");
  std::string id = b.post("/sessions", json::object(), token).json()["id"];
  const auto start = Clock::now();
  auto r = b.post("/sessions/" + id + "/stream", {{"content", "hola"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_GT(Clock::now() - start, std::chrono::milliseconds(1500))
      << "the offline answer was too short to outlast the deadline";
  auto messages = b.get("/sessions/" + id, token).json()["messages"];
  ASSERT_EQ(messages.size(), 2u);
  const std::string answer = messages[1]["content"];
  EXPECT_FALSE(answer.ends_with("⏹")) << answer;
  EXPECT_NE(messages[1]["provider"], "error");
}

TEST(SlowClients, OneAddressGetsAtMostItsShareOfConnections) {
  TempDir dir;
  Backend b(dir.path, {{"RUVO_MAX_CONNECTIONS_PER_ADDRESS", "4"}});
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Raw>(b.port()));
    // An answered request proves the connection is counted before the next one opens.
    ASSERT_TRUE(held.back()->send(health_request(b.port())));
    ASSERT_NE(held.back()->reply().find("200 OK"), std::string::npos) << i;
  }
  Raw extra(b.port());
  ASSERT_TRUE(extra.connected());
  extra.send(health_request(b.port()));
  std::string refused = extra.reply();
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_TRUE(
      refused.ends_with("Too many connections from this address. Close some and try again."))
      << refused;

  // Another address is served meanwhile.
  Raw other(b.port(), "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.send(health_request(b.port())));
  EXPECT_NE(other.reply().find("200 OK"), std::string::npos);

  // A closed connection gives its place back (as soon as the server has seen it close).
  held.pop_back();
  bool admitted = false;
  for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
    Raw again(b.port());
    again.send(health_request(b.port()));
    admitted = again.reply().find("200 OK") != std::string::npos;
  }
  EXPECT_TRUE(admitted);
}

}  // namespace
}  // namespace ruvo::server::testing
