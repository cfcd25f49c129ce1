#pragma once
// A scripted OpenAI-compatible chat service on a free loopback port, for black-box tests
// that need a "real" model: it records what the server sent and answers in one of a few
// ways. Requests for memory facts are answered and counted apart, so they never hide the
// answer's request from a test.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace ruvo::server::testing {

class FakeModel {
 public:
  enum class Mode { Answer, DropMidway, Endless, Silent };

  FakeModel();
  ~FakeModel();
  FakeModel(const FakeModel&) = delete;

  /// The base URL to put in RUVO_LLM_URL.
  std::string url() const;
  void set_mode(Mode m) { m_mode = m; }
  /// The last chat request that was not a memory-fact request.
  nlohmann::json last_request();
  /// The system message of the last chat request ("" when none).
  std::string last_system_text();
  /// What memory-fact requests are answered with (default "[]").
  void set_fact_reply(std::string text);
  /// Waits until `n` memory-fact requests have arrived.
  bool wait_fact_requests(int n);
  int fact_requests();
  bool wait_started();
  bool wait_upstream_closed();

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<Mode> m_mode{Mode::Answer};
  std::mutex m_mu;
  std::condition_variable m_cv;
  nlohmann::json m_last_request;
  std::string m_fact_reply = "[]";
  int m_fact_requests = 0;
  bool m_upstream_closed = false;
  bool m_started = false;
};

}  // namespace ruvo::server::testing
