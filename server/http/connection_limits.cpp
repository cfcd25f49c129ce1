/*
 * Enforces two limits on httplib connections: a count of open connections per client address, and
 * a deadline for each request to arrive. LimitedServer::process_and_close_socket counts the peer
 * address with ConnectionLimits::open and answers with a hand-written 503 when the address is
 * full. Otherwise it loops over keep-alive requests, waiting on the socket and the stop eventfd
 * together, and arms a deadline around each request. A watchdog thread, started by the
 * constructor, shuts down any socket whose deadline passes, which makes its pending reads fail.
 * Thread-locals let request_read disarm early, so replies are never cut. One mutex guards both
 * maps, and a connection must disarm before it closes its descriptor.
 */
#include "http/connection_limits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ruvo::server::http {

namespace {

// Set by process_and_close_socket for the life of one connection on its thread, so request_read
// and current_connection_socket can find it from inside a handler.
thread_local ConnectionLimits* t_limits = nullptr;
thread_local int t_socket = -1;

// Turns httplib's seconds/microseconds pair into poll milliseconds, e.g. 5 s and 500000 us give
// 5500.
int millis(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// Restarts on EINTR. Returns false on timeout or poll failure, and true also when only an error or
// hangup is reported; the following recv then returns 0 or fails.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Only IPv4 and IPv6 are formatted; for other families it returns false and leaves ip and port
// untouched.
bool address_of(const sockaddr_storage& a, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
    port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  ip = buf;
  return true;
}

// Falls back to an empty ip and port 0, so all peers with no readable address share the one "" key
// in ConnectionLimits::open.
void peer_of(int fd, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || !address_of(a, ip, port)) {
    ip.clear();
    port = 0;
  }
}

// httplib's own socket stream is internal to the library; this one reads through a buffer
// the same way (the request line and headers are read a byte at a time).
class SocketStream final : public httplib::Stream {
 public:
  SocketStream(int sock, int read_timeout_ms, int write_timeout_ms)
      : m_sock(sock), m_read_ms(read_timeout_ms), m_write_ms(write_timeout_ms) {}

  bool is_readable() const override { return wait_for(m_sock, POLLIN, m_read_ms); }

  bool is_writable() const override { return wait_for(m_sock, POLLOUT, m_write_ms); }

  // Serves bytes left in the buffer first. When the buffer is empty, it waits up to the read
  // timeout and then fills 4096 bytes at once. Example: httplib asks for 1 header byte, one recv
  // brings 4096, and the next 4095 one-byte reads are memcpy only. Returns -1 on timeout and 0
  // when the peer has closed.
  ssize_t read(char* ptr, size_t size) override {
    if (m_off < m_len) {
      size_t n = std::min(size, m_len - m_off);
      std::memcpy(ptr, m_buf.data() + m_off, n);
      m_off += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) {
      return -1;
    }
    // Reached only when the buffer is empty, so a large read can go straight into the caller's
    // memory without reordering bytes.
    if (size >= m_buf.size()) {
      return receive(ptr, size);
    }
    ssize_t got = receive(m_buf.data(), m_buf.size());
    if (got <= 0) {
      return got;
    }
    size_t n = std::min(size, static_cast<size_t>(got));
    std::memcpy(ptr, m_buf.data(), n);
    m_off = n;
    m_len = static_cast<size_t>(got);
    return static_cast<ssize_t>(n);
  }

  // A single send, which may be partial. MSG_NOSIGNAL turns writing to a closed peer into an error
  // instead of SIGPIPE.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) {
      return -1;
    }
    ssize_t n;
    do {
      n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    peer_of(m_sock, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        !address_of(a, ip, port)) {
      ip.clear();
      port = 0;
    }
  }

  socket_t socket() const override { return m_sock; }

 private:
  ssize_t receive(char* ptr, size_t size) {
    ssize_t n;
    do {
      n = ::recv(m_sock, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  int m_sock;
  int m_read_ms;
  int m_write_ms;
  // Invariant: m_off <= m_len, and bytes in [m_off, m_len) are received but not yet handed out.
  std::array<char, 4096> m_buf{};
  size_t m_off = 0;
  size_t m_len = 0;
};

// The refusal goes out before the client's request is read; the request is then drained
// briefly so that closing does not reset the connection under the reply.
void refuse(int sock) {
  const std::string body = k_too_many_connections;
  const std::string reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // Non-blocking, so a refused client can never hold this thread. If the reply does not fit or
  // fails, the caller simply closes.
  if (::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    return;
  }
  ::shutdown(sock, SHUT_WR);
  char sink[4096];
  // Drains for at most 16 rounds of up to 100 ms each. It stops at end of stream or on an error.
  for (int i = 0; i < 16 && wait_for(sock, POLLIN, 100); ++i) {
    if (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
      break;
    }
  }
}

}  // namespace

// eventfd can fail and leave -1; stop() and the destructor check for that.
ConnectionLimits::ConnectionLimits(ConnectionRules rules)
    : m_rules(rules), m_stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  m_watchdog = std::thread([this] { watch(); });
}

// m_quit is set under the lock, so watch() sees it when it wakes. The thread is joined before the
// eventfd is closed.
ConnectionLimits::~ConnectionLimits() {
  {
    std::lock_guard lock(m_mu);
    m_quit = true;
  }
  m_wake.notify_all();
  m_watchdog.join();
  if (m_stop_fd >= 0) {
    ::close(m_stop_fd);
  }
}

// operator[] inserts a zero count. With max_per_address 0, that entry is erased again so refused
// addresses do not pile up. With 64 allowed and 64 open, the result is false and the count stays
// 64.
bool ConnectionLimits::open(const std::string& address) {
  std::lock_guard lock(m_mu);
  size_t& n = m_open[address];
  if (n >= m_rules.max_per_address) {
    if (n == 0) {
      m_open.erase(address);
    }
    return false;
  }
  ++n;
  return true;
}

// Closing an unknown address does nothing. Entries leave at zero, so the map holds only addresses
// with open connections.
void ConnectionLimits::close(const std::string& address) {
  std::lock_guard lock(m_mu);
  auto it = m_open.find(address);
  if (it != m_open.end() && --it->second == 0) {
    m_open.erase(it);
  }
}

void ConnectionLimits::arm(int fd) {
  bool was_idle;
  {
    std::lock_guard lock(m_mu);
    was_idle = m_deadlines.empty();
    // Every deadline is the same span from now, so a new one is never earlier than those
    // the watchdog already waits for: it only needs waking when it waits for none.
    m_deadlines[fd] = std::chrono::steady_clock::now() + m_rules.request_deadline;
  }
  if (was_idle) {
    m_wake.notify_all();
  }
}

// Erasing an absent fd is harmless, so the disarm in request_read followed by the one after
// process_request is fine.
void ConnectionLimits::disarm(int fd) {
  std::lock_guard lock(m_mu);
  m_deadlines.erase(fd);
}

// The eventfd counter stays nonzero, which keeps POLLIN set for every poll that includes it.
void ConnectionLimits::stop() {
  if (m_stop_fd >= 0) {
    std::uint64_t one = 1;
    // Never read back: the descriptor stays readable for every waiting connection.
    [[maybe_unused]] auto n = ::write(m_stop_fd, &one, sizeof one);
  }
}

void ConnectionLimits::watch() {
  std::unique_lock lock(m_mu);
  while (!m_quit) {
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    // Each expired deadline is shut down once and erased. The earliest of the rest decides how
    // long to sleep, and a spurious wakeup only rescans.
    for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
      if (it->second <= now) {
        // Under the lock: the connection disarms before it closes its socket, so this
        // descriptor is still that connection's.
        ::shutdown(it->first, SHUT_RDWR);
        it = m_deadlines.erase(it);
      } else {
        next = std::min(next, it->second);
        ++it;
      }
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      // With no deadlines, it sleeps until arm() or the destructor notifies.
      m_wake.wait(lock);
    } else {
      m_wake.wait_until(lock, next);
    }
  }
}

bool LimitedServer::process_and_close_socket(socket_t sock) {
  std::string address;
  int port = 0;
  peer_of(sock, address, port);
  // A refused connection never touches the thread-locals or the deadlines, and it is not counted,
  // so close() is not called for it.
  if (!m_limits.open(address)) {
    refuse(sock);
    ::close(sock);
    return false;
  }
  t_limits = &m_limits;
  t_socket = sock;
  SocketStream stream(sock, millis(read_timeout_sec_, read_timeout_usec_),
                      millis(write_timeout_sec_, write_timeout_usec_));
  // The keep-alive timeout is in whole seconds only.
  const int idle_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
  bool ok = false;
  // svr_sock_ becomes INVALID_SOCKET when httplib stops listening. Passing left == 1 as the close
  // flag makes the last allowed request's reply close the connection.
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    // Idle between requests: one wait, which the server's stop also ends.
    std::array<pollfd, 2> waits{pollfd{sock, POLLIN, 0}, pollfd{m_limits.stop_fd(), POLLIN, 0}};
    int r;
    do {
      r = ::poll(waits.data(), waits.size(), idle_ms);
    } while (r < 0 && errno == EINTR);
    // Stop ends the wait only when the socket has nothing to read: a request already arriving is
    // still served. A hangup on the socket also gives nonzero revents and is then seen as end of
    // stream.
    if (r <= 0 || waits[0].revents == 0) {
      break;
    }
    // The deadline runs from readability until request_read or the disarm below, covering the
    // request line, headers and body.
    m_limits.arm(sock);
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    m_limits.disarm(sock);
    if (!ok || closed) {
      break;
    }
  }
  // Cleared before the close, so current_connection_socket never reports a descriptor that may be
  // reused.
  t_limits = nullptr;
  t_socket = -1;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  m_limits.close(address);
  return ok;
}

void request_read() {
  if (t_limits != nullptr) {
    t_limits->disarm(t_socket);
  }
}

int current_connection_socket() { return t_socket; }

}  // namespace ruvo::server::http
