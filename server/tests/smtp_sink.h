#pragma once
// A minimal SMTP server on 127.0.0.1 for tests: accepts every message and keeps its text.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::server::testing {

class SmtpSink {
 public:
  SmtpSink();
  ~SmtpSink();
  int port() const { return m_port; }
  /// Waits (bounded) until at least n messages arrived; returns a copy of all of them.
  std::vector<std::string> wait_for(size_t n, int timeout_ms = 15000);
  size_t count();

 private:
  void serve();
  void session(int fd);
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<std::string> m_messages;
};

}  // namespace ruvo::server::testing
