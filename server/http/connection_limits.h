#pragma once
// Slow and greedy clients. Each connection has its own thread, so nobody waits for a slow
// client's request, but a client could still hold threads and sockets forever by sending a
// byte every few seconds, or open thousands of connections. Two rules bound that: a request
// (line, headers and body) must have arrived within a deadline of its first byte, and one
// client address has at most so many connections open. Waiting between requests and
// writing a reply (streamed answers last minutes) are not limited by the deadline: idle
// keep-alive is bounded by its own timeout.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace ruvo::server::http {

struct ConnectionRules {
  /// Connections open at once from one client address; more are refused with a 503.
  size_t max_per_address = 64;
  /// Time from a request's first byte to its last.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
};

/// The sentence of the 503 for a connection over the per-address limit.
inline constexpr const char* k_too_many_connections =
    "Too many connections from this address. Close some and try again.";

/// Counts connections per address and shuts down the socket of a request that is late.
/// Shared by both listeners.
class ConnectionLimits {
 public:
  explicit ConnectionLimits(ConnectionRules rules);
  ~ConnectionLimits();
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  const ConnectionRules& rules() const { return m_rules; }

  /// A new connection from `address`: false (and nothing counted) when the address already
  /// has the maximum open.
  bool open(const std::string& address);
  void close(const std::string& address);

  /// The request on `fd` began: unless disarmed in time, its socket is shut down, which
  /// ends the reads waiting on it.
  void arm(int fd);
  /// The request has arrived whole, or the connection ends. Must come before `fd` closes.
  void disarm(int fd);

  /// Ends the waits between requests (the server is stopping).
  void stop();
  /// Readable once stop() was called: connections wait on it beside their socket.
  int stop_fd() const { return m_stop_fd; }

 private:
  void watch();

  const ConnectionRules m_rules;
  int m_stop_fd = -1;
  std::mutex m_mu;
  std::condition_variable m_wake;
  bool m_quit = false;
  std::unordered_map<std::string, size_t> m_open;
  std::map<int, std::chrono::steady_clock::time_point> m_deadlines;
  std::thread m_watchdog;
};

/// An httplib server whose connections follow `limits`: each is counted against its
/// address, each request has the deadline, and a connection waiting for its next request
/// also ends when the server stops. Otherwise it serves exactly as httplib::Server.
class LimitedServer : public httplib::Server {
 public:
  explicit LimitedServer(ConnectionLimits& limits) : m_limits(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;
  ConnectionLimits& m_limits;
};

/// Called once a request has been read whole (body included), before it is handled: the
/// deadline no longer applies to it. Does nothing outside a LimitedServer's connection.
void request_read();

/// The socket of the connection this thread serves, or -1 (not a LimitedServer's thread).
int current_connection_socket();

}  // namespace ruvo::server::http
