#pragma once
// The one source of wall-clock time for expiry rules (tokens, links, challenges, tickets,
// lockouts), so tests can move time instead of waiting for it.
#include <cstdint>

namespace ruvo::server {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Seconds since the epoch.
  virtual std::int64_t now_seconds() const;
  /// The real clock.
  static const Clock& system();
};

}  // namespace ruvo::server
