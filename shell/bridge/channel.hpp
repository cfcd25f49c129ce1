#pragma once
// The shell's end of a progress channel: numbered messages the page puts back in order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "args.hpp"

namespace ruvo::bridge {

/// Runs a script in the calling page. Called from any thread; the implementation delivers
/// scripts in call order.
using ScriptSink = std::function<void(std::string script)>;

/// The script that hands `payload` to the page callback `id`.
std::string callback_script(uint32_t id, const Json& payload);

/// Sends messages on one channel. Every message carries its index so that the page can
/// deliver them in order even if the transport reorders them; `close` tells the page how
/// many there were, after which it drops the callback.
class Channel {
 public:
  Channel(ChannelRef ref, ScriptSink sink) : m_id(ref.id), m_sink(std::move(sink)) {}

  /// Sends one message; safe from any thread.
  void send(const Json& message);

  /// Ends the channel; later sends are ignored.
  void close();

  uint32_t id() const { return m_id; }

 private:
  uint32_t m_id;
  ScriptSink m_sink;
  std::atomic<uint64_t> m_next{0};
  std::atomic<bool> m_closed{false};
};

}  // namespace ruvo::bridge
