#include "tests/fake_model.h"

#include <chrono>

namespace ruvo::server::testing {

using nlohmann::json;

namespace {

// A request counts as a fact request only when its first message is a system message whose text
// contains "durable facts"; a body without a non-empty messages array never counts.
bool is_fact_request(const json& body) {
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() ||
      body["messages"].empty()) {
    return false;
  }
  const auto& first = body["messages"][0];
  return first.value("role", "") == "system" && first["content"].is_string() &&
         first["content"].get<std::string>().find("durable facts") != std::string::npos;
}

// Wraps `delta` as the single choice at index 0 and frames it as one event; with nlohmann's sorted
// keys, {"content":"x"} becomes `data: {"choices":[{"delta":{"content":"x"},"index":0}]}` followed
// by a blank line.
std::string chunk(const json& delta) {
  json j = {{"choices", json::array({{{"index", 0}, {"delta", delta}}})}};
  return "data: " + j.dump() + "\n\n";
}

}  // namespace

FakeModel::FakeModel() {
  m_server.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"fake-1"}]})", "application/json");
  });
  m_server.Post(
      "/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, a body that is not JSON parses to a discarded value, which is not a
        // fact request, so it is still stored as the last request.
        json body = json::parse(req.body, nullptr, false);
        if (is_fact_request(body)) {
          std::string reply;
          {
            std::lock_guard lock(m_mu);
            ++m_fact_requests;
            reply = m_fact_reply;
            // Notifying while the lock is held wakes wait_fact_requests, which re-checks the count
            // under the same mutex.
            m_cv.notify_all();
          }
          res.set_content(chunk({{"content", reply}}) + "data: [DONE]\n\n", "text/event-stream");
          return;
        }
        {
          std::lock_guard lock(m_mu);
          m_last_request = body;
        }
        // The mode is read once per request and captured by value, so a set_mode call made during
        // a stream does not change that stream.
        Mode mode = m_mode.load();
        res.set_chunked_content_provider(
            "text/event-stream", [this, mode](size_t, httplib::DataSink& sink) {
              auto send = [&](const json& delta) {
                std::string s = chunk(delta);
                return sink.write(s.data(), s.size());
              };
              if (mode == Mode::Silent) {
                {
                  std::lock_guard lock(m_mu);
                  m_started = true;
                  m_cv.notify_all();
                }
                // Keep-alive comments only: the answer never produces a piece.
                for (int i = 0; i < 2000; ++i) {
                  std::string ping = ": ping\n\n";
                  if (!sink.write(ping.data(), ping.size())) {
                    break;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                std::lock_guard lock(m_mu);
                m_upstream_closed = true;
                m_cv.notify_all();
                return false;
              }
              send({{"reasoning_content", "Pienso."}});
              send({{"content", "Hola, "}});
              // DropMidway stops after the reasoning piece and "Hola, ", so the client gets a
              // partial answer and no [DONE].
              if (mode == Mode::DropMidway) {
                return false;  // the connection dies mid-answer
              }
              if (mode == Mode::Endless) {
                // At most 5000 pieces 2 ms apart, about 10 seconds; a failed write ends the loop
                // early, and either way the close is recorded so wait_upstream_closed can return.
                for (int i = 0; i < 5000 && send({{"content", "x"}}); ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                std::lock_guard lock(m_mu);
                m_upstream_closed = true;
                m_cv.notify_all();
                return false;
              }
              send({{"content", "mundo."}});
              std::string done = "data: [DONE]\n\n";
              sink.write(done.data(), done.size());
              sink.done();
              return true;
            });
      });
  // Binding here fixes the port before the constructor returns, so url() is right at once;
  // listen_after_bind then only serves.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

FakeModel::~FakeModel() {
  // stop() before the listening thread has started is lost and accept() then waits forever.
  for (int i = 0; i < 5000 && !m_server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_server.stop();
  m_thread.join();
}

std::string FakeModel::url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

json FakeModel::last_request() {
  std::lock_guard lock(m_mu);
  return m_last_request;
}

std::string FakeModel::last_system_text() {
  json req = last_request();
  if (!req.is_object() || !req.contains("messages")) {
    return {};
  }
  for (const auto& m : req["messages"]) {
    if (m.value("role", "") == "system" && m["content"].is_string()) {
      return m["content"].get<std::string>();
    }
  }
  return {};
}

void FakeModel::set_fact_reply(std::string text) {
  std::lock_guard lock(m_mu);
  m_fact_reply = std::move(text);
}

bool FakeModel::wait_fact_requests(int n) {
  std::unique_lock lock(m_mu);
  // Returns false if ten seconds pass before `n` fact requests have been counted.
  return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_fact_requests >= n; });
}

int FakeModel::fact_requests() {
  std::lock_guard lock(m_mu);
  return m_fact_requests;
}

bool FakeModel::wait_started() {
  std::unique_lock lock(m_mu);
  return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
}

bool FakeModel::wait_upstream_closed() {
  std::unique_lock lock(m_mu);
  return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_upstream_closed; });
}

}  // namespace ruvo::server::testing
