#pragma once
// Automatic memory, after an answer is stored and never in its way: the cues in the user's
// own message always become items; with a real model, one short request per message asks for
// durable facts as a JSON list. Only the user's message is read: never answers, fragments or
// files. Failures are only logged.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/provider.h"
#include "store/store.h"

namespace ruvo::server::memory {

/// At most three facts from a model's answer that should be a JSON list of texts (possibly
/// inside a code fence), each trimmed, non-empty, at most 1,000 characters, once each (by
/// item_key). Anything else: none.
std::vector<std::string> facts_from_model_text(std::string_view text);

/// The request that asks the model for durable facts about the user in `message`.
model::ChatRequest fact_request(std::string_view message);

class Collector {
 public:
  /// `remote` answers fact requests; nullptr: cues only. The store must outlive the
  /// collector (it may be closed by then: writes then fail and are logged).
  Collector(store::Store& store, std::unique_ptr<model::Provider> remote);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  /// Queues the user's message; `model` is the remote model to ask ("" or the offline model:
  /// cues only). Returns at once; a full queue drops the message (logged).
  void after_answer(std::int64_t user_id, std::string message, std::string model);

  /// Waits until everything queued so far is done (tests and benchmarks).
  void drain();

 private:
  struct Job {
    std::int64_t user_id;
    std::string message;
    std::string model;
  };
  void run();
  void handle(const Job& job);

  store::Store& m_store;
  std::unique_ptr<model::Provider> m_remote;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<Job> m_jobs;
  bool m_busy = false;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace ruvo::server::memory
