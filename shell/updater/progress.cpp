/*
 * Implements both calls of the coalescer: add counts every chunk into the received total and the
 * held amount, and releases the held amount once a message is due; finish releases whatever add
 * kept back.
 */
#include "progress.hpp"

namespace ruvo::updater {

std::optional<std::uint64_t> ProgressCoalescer::add(std::uint64_t bytes, Clock::time_point now) {
  m_received += bytes;
  m_held += bytes;
  bool due = !m_sent_any || now - m_sent_at >= m_interval;
  std::uint64_t percent = 0;
  if (m_total && *m_total > 0) {
    // In 128-bit arithmetic: a hostile length must not wrap the product around.
    percent =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(m_received) * 100 / *m_total);
    // Whole percents only: with a total of 1000, 8 bytes is 0 percent and 12 is 1, so a message
    // comes only when a new percent is crossed.
    due = due || percent > m_sent_percent;
  }
  if (!due) {
    return std::nullopt;
  }
  m_sent_any = true;
  m_sent_percent = percent;
  m_sent_at = now;
  std::uint64_t out = m_held;
  m_held = 0;
  return out;
}

std::optional<std::uint64_t> ProgressCoalescer::finish() {
  if (m_held == 0) {
    return std::nullopt;
  }
  std::uint64_t out = m_held;
  m_held = 0;
  return out;
}

}  // namespace ruvo::updater
