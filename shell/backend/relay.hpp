#pragma once
// The backend's output relay: every line the backend writes, on either stream, goes to our
// standard output as "[backend] " + the line as text + a line feed. Nothing is interpreted.

#include <string>
#include <string_view>

#include "platform/child_process.hpp"

namespace ruvo::backend {

/// Prefix of every relayed line.
inline constexpr std::string_view k_relay_prefix = "[backend] ";

/// `bytes` as UTF-8 text, each invalid sequence (its longest valid-looking start, or one
/// byte) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

/// decode_utf8_lossy() appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

/// The relayed form of one backend line; the line keeps its own terminator, so a CRLF line
/// ends in "\r\n\n".
std::string relay_line(std::string_view line);

/// Relays every line of `events` to `out_fd` until the stream ends; error and termination
/// events are skipped. Writes that fail (an absent or closed stream) are dropped without
/// stopping the relay, so the backend is never left blocked on a full pipe.
void relay_events(platform::ChildEvents& events, int out_fd);

}  // namespace ruvo::backend
