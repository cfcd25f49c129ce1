#pragma once
// Any OpenAI-compatible chat service (llama.cpp's server, vLLM, Ollama, OpenRouter, OpenAI
// itself): models come from GET {base}/models, answers from a streamed
// POST {base}/chat/completions. Reasoning pieces ("reasoning_content" or "reasoning") become
// thinking pieces.
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "model/provider.h"

namespace ruvo::server::model {

class OpenAiProvider : public Provider {
 public:
  /// `base_url` such as "http://127.0.0.1:8080/v1"; `key` may be empty (sent as a bearer
  /// token otherwise and never logged).
  OpenAiProvider(std::string base_url, std::string key);
  std::vector<ModelInfo> models() override;
  bool serves(std::string_view model) override;
  Result<StreamEnd> stream(const ChatRequest& request, const PieceSink& sink) override;
  /// One tool-calling turn: `tools` sent, streamed tool_calls put together by index, results
  /// sent back as "tool" messages; `cancel` aborts the transfer within a second.
  Result<ToolTurnReply> turn(const ToolTurnRequest& request, const TextSink& on_text,
                             const std::atomic<bool>& cancel) override;

 private:
  std::vector<ModelInfo> cached_models();
  std::string m_base;
  std::string m_key;
  static constexpr auto k_models_ttl = std::chrono::seconds(30);
  std::mutex m_fetch_mu;  // held for a whole fetch of the list
  std::mutex m_mu;        // guards the cached list
  std::vector<ModelInfo> m_models;
  std::chrono::steady_clock::time_point m_fetched{};
  bool m_fetched_once = false;
};

/// Decodes the upstream's event stream: feed raw bytes, get each completed event's data text.
/// Kept separate from the transfer so its framing can be tested on its own.
class UpstreamEventReader {
 public:
  /// Appends bytes; calls `on_data` with the joined data lines of every completed event.
  /// Stops and returns false as soon as `on_data` returns false.
  bool feed(std::string_view bytes, const std::function<bool(const std::string&)>& on_data);
  /// The data of a last event not closed by a blank line ("" when none).
  std::string finish();

 private:
  std::string m_line;
  std::string m_data;
  bool m_has_data = false;
};

/// The body of a tool turn's request: messages (tool calls and "tool" results included) and
/// the tools as functions. Exposed so its shape can be checked without a service.
nlohmann::json tool_turn_body(const ToolTurnRequest& request);

}  // namespace ruvo::server::model
