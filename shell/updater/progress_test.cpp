/*
 * Drives ProgressCoalescer with scripted chunk sizes and times, then checks the sizes it lets
 * through and that they add up to every byte received. Time starts at the clock's epoch, so each
 * chunk's offset is its time point.
 */
#include "progress.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

namespace ruvo::updater {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressCoalescer::Clock;

struct Chunk {
  std::uint64_t bytes;
  Clock::duration at;  // since the first chunk
};

struct Case {
  const char* name;
  std::optional<std::uint64_t> total;
  std::vector<Chunk> chunks;
  std::vector<std::uint64_t> sent;  // chunkLength of each message, the held rest last
};

// Traced for the second case, total 1000: the first 4 goes out; at 8 bytes the percent is 0 and 4
// is held; at 12 it reaches 1, sending the held 8; the last 4 is held until finish returns it.
TEST(ProgressCoalescer, SendsFirstThenOnePerPercentOrIntervalThenTheRest) {
  const std::vector<Case> cases = {
      {"each chunk crosses a percent", 100, {{1, 0ms}, {1, 1ms}, {1, 2ms}}, {1, 1, 1}},
      {"sub-percent chunks wait for the next percent",
       1000,
       {{4, 0ms}, {4, 1ms}, {4, 2ms}, {4, 3ms}},
       {4, 8, 4}},
      {"a percent reached in the middle of a run",
       1000,
       {{4, 0ms}, {4, 1ms}, {4, 2ms}, {4, 3ms}, {4, 4ms}},
       {4, 8, 8}},
      {"slow sub-percent chunks go out by the interval",
       1'000'000,
       {{10, 0ms}, {10, 20ms}, {10, 40ms}, {10, 60ms}, {10, 70ms}},
       {10, 30, 10}},
      {"unknown length: by the interval only",
       std::nullopt,
       {{100, 0ms}, {100, 10ms}, {100, 49ms}, {100, 50ms}, {100, 51ms}},
       {100, 300, 100}},
      {"a zero length never divides by zero", 0, {{5, 0ms}, {5, 1ms}, {5, 60ms}}, {5, 10}},
      {"more bytes than announced", 10, {{10, 0ms}, {5, 1ms}, {5, 2ms}}, {10, 5, 5}},
      {"one chunk is both first and last", 1000, {{1000, 0ms}}, {1000}},
      {"a whole package in percent-sized reads", 10'000, std::vector<Chunk>(100, Chunk{100, 0ms}),
       std::vector<std::uint64_t>(100, 100)},
  };
  for (const auto& c : cases) {
    ProgressCoalescer progress(c.total);
    const Clock::time_point start{};
    std::vector<std::uint64_t> sent;
    for (const auto& chunk : c.chunks) {
      if (auto n = progress.add(chunk.bytes, start + chunk.at)) sent.push_back(*n);
    }
    if (auto n = progress.finish()) sent.push_back(*n);
    EXPECT_EQ(sent, c.sent) << c.name;
    std::uint64_t received = 0;
    for (const auto& chunk : c.chunks) received += chunk.bytes;
    // Holding may delay bytes but never drop them, however the reads are split.
    EXPECT_EQ(std::accumulate(sent.begin(), sent.end(), std::uint64_t{0}), received) << c.name;
  }
}

TEST(ProgressCoalescer, BoundsTheMessagesOfAHundredMegabyteDownload) {
  // 6,400 reads of 16 KiB arriving over one second.
  const std::uint64_t read = 16 * 1024, reads = 6400;
  ProgressCoalescer progress(read * reads);
  std::size_t messages = 0;
  for (std::uint64_t i = 0; i < reads; ++i) {
    if (progress.add(read, Clock::time_point{} + i * 1s / reads)) ++messages;
  }
  if (progress.finish()) ++messages;
  // One per percent plus the first and the last, at most; a timer tick can coincide with a
  // percent but never adds more than one message per interval.
  EXPECT_LE(messages, 100u + 1000 / 50 + 2);
  // A known total forces one message at each of the hundred whole-percent crossings, one every 64
  // reads, which gives this floor.
  EXPECT_GE(messages, 100u);
}

}  // namespace
}  // namespace ruvo::updater
