/*
 * Real clock: whole seconds from the system clock, truncated toward the epoch, served by one
 * shared static instance.
 */
#include "core/clock.h"

#include <chrono>

namespace ruvo::server {

std::int64_t Clock::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const Clock& Clock::system() {
  static const Clock k_clock;
  return k_clock;
}

}  // namespace ruvo::server
