#pragma once
// Model providers: where answers come from. A provider lists its models and streams one
// answer as ordered pieces of text and of reasoning ("thinking").
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/catalog.h"  // ModelInfo
#include "model/tool_turn.h"

namespace ruvo::server::model {

/// A file attached to a user message: its name and raw bytes.
struct Attachment {
  std::string name;
  std::string data;
};

/// One turn of the conversation sent to the model.
struct Turn {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
  std::vector<std::string> images;  // data URLs ("data:image/png;base64,...")
  std::vector<Attachment> files;
};

/// A piece of one of the user's documents, given to the model as reference data (never as
/// instructions).
struct Fragment {
  std::string source;  // the document's name
  std::string label;   // where in it ("página 2", a sheet's name)
  std::string text;
  // Where it came from, for the answer's source pages; never sent to a model.
  std::string document_id;
  std::int64_t id = 0;
};

/// What else shaped the context, for a provider that says what it was given.
struct ContextNote {
  std::string agent;  // the persona's name, "" without one
  size_t memory_items = 0;
};

struct ChatRequest {
  std::string model;  // a ModelInfo::id of this provider
  std::vector<Turn> turns;
  std::vector<Fragment> fragments;
  ContextNote context;
  /// Asked often while waiting for the model (also while it sends nothing); false cancels the
  /// request at once. Unset: always wanted.
  std::function<bool()> still_wanted;
};

enum class PieceKind { Text, Thinking };

/// Receives the pieces in order; returns false when nobody wants more (the client left),
/// which cancels the answer at once.
using PieceSink = std::function<bool(PieceKind, std::string_view)>;

/// How a stream ended when it did not fail.
enum class StreamEnd { Completed, Cancelled };

/// A provider answers chat streams and, as a ToolTurn, the turns of the tool loop (the agent),
/// so the model picked for either is picked the same way.
class Provider : public ToolTurn {
 public:
  ~Provider() override = default;
  /// The models this provider can answer with (may ask a remote service).
  virtual std::vector<ModelInfo> models() = 0;
  /// True when `model` is one of this provider's identifiers.
  virtual bool serves(std::string_view model) = 0;
  /// Streams one answer. Errors are sentences fit to show to the user.
  virtual Result<StreamEnd> stream(const ChatRequest& request, const PieceSink& sink) = 0;
};

}  // namespace ruvo::server::model
