// The page draws a progress bar from the download's messages; one message per network read
// (thousands for a large package) costs the page more than the bar gains. The coalescer holds
// chunk sizes back and lets one message through per whole percent of a known length, or per
// interval, whichever comes first. The first chunk and whatever is held at the end always go
// out, so the page sees the start at once and the sizes it sums always add up to the package.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace ruvo::updater {

class ProgressCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration k_interval = std::chrono::milliseconds(50);

  explicit ProgressCoalescer(std::optional<std::uint64_t> total,
                             Clock::duration interval = k_interval)
      : m_total(total), m_interval(interval) {}

  // One chunk of `bytes` received at `now`: the size to report now, or nothing while it is
  // held back.
  std::optional<std::uint64_t> add(std::uint64_t bytes, Clock::time_point now);

  // The end of the body: the size still held back, if any.
  std::optional<std::uint64_t> finish();

 private:
  std::optional<std::uint64_t> m_total;
  Clock::duration m_interval;
  std::uint64_t m_received = 0;
  std::uint64_t m_held = 0;
  bool m_sent_any = false;
  std::uint64_t m_sent_percent = 0;
  Clock::time_point m_sent_at{};
};

}  // namespace ruvo::updater
