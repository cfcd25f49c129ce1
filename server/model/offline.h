#pragma once
// The built-in offline model: needs nothing, answers deterministically, and says plainly that
// it is a demonstration and not a language model. It streams at a steady pace so the
// interface can be seen working.
#include <chrono>

#include "model/offline_agent.h"
#include "model/provider.h"

namespace ruvo::server::model {

class OfflineProvider : public Provider {
 public:
  /// `pace`: the pause before each piece.
  explicit OfflineProvider(std::chrono::milliseconds pace = std::chrono::milliseconds(20))
      : m_pace(pace), m_agent(pace) {}
  std::vector<ModelInfo> models() override;
  bool serves(std::string_view model) override { return model == k_offline_model_id; }
  Result<StreamEnd> stream(const ChatRequest& request, const PieceSink& sink) override;
  /// Tool turns come from the built-in offline agent.
  Result<ToolTurnReply> turn(const ToolTurnRequest& request, const TextSink& on_text,
                             const std::atomic<bool>& cancel) override {
    return m_agent.turn(request, on_text, cancel);
  }

 private:
  std::chrono::milliseconds m_pace;
  OfflineAgentTurn m_agent;
};

/// The offline answer for a conversation (thinking text and answer text), split out so the
/// wording can be checked without waiting for the pace.
struct OfflineAnswer {
  std::string thinking;
  std::string text;
};
OfflineAnswer offline_answer(const ChatRequest& request);

}  // namespace ruvo::server::model
