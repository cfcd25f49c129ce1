#pragma once
// The one way to answer with an event stream (chat answers now; agent runs and tasks later).
// It owns what every streamed route must get right: the stream is never compressed (a
// compressor holds every piece until the end), every event is flushed as it is written, a
// client that left is noticed even while nothing is being written, and an exception in the
// producer becomes an "error" event instead of ending the process.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "http/router.h"

namespace ruvo::server::http {

/// What a producer writes to. Lives on the connection's thread for the whole stream.
class EventStream {
 public:
  /// Writes one event object as one "data:" block; false once the client is gone.
  bool send(const nlohmann::json& event);
  /// Shorthand for {"type": type, "text": text}.
  bool send(std::string_view type, std::string_view text);
  /// True while the client is still there. Cheap and non-blocking, so long waits (a model
  /// thinking, a tool running) call it often; a client that closed its side is seen at once.
  /// After a second of silence it also writes a comment line, which readers ignore and which
  /// fails on a connection the kernel has not yet reported closed.
  bool alive();
  /// The "error" event with a sentence; the stream then ends.
  void fail(std::string_view sentence) { send("error", sentence); }

  struct Io {
    std::function<bool(const char*, size_t)> write;
    int socket = -1;
  };
  explicit EventStream(Io io) : m_io(std::move(io)) {}

 private:
  bool write_raw(const std::string& bytes);
  Io m_io;
  bool m_gone = false;
  std::chrono::steady_clock::time_point m_last_write = std::chrono::steady_clock::now();
};

using Producer = std::function<void(EventStream&)>;

/// Answers the request with an event stream whose events `producer` writes. The producer
/// runs after the handler returns, on the connection's thread; capture by value.
void stream_events(Context& ctx, Producer producer);

/// The sentence of an "error" event when a producer failed unexpectedly.
inline constexpr const char* k_stream_failure =
    "Something went wrong in the local server while answering. Please try again.";

}  // namespace ruvo::server::http
