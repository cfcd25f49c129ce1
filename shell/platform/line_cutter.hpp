#pragma once
// Cuts a child's output stream into lines the way the backend relay expects them: a line ends
// with (and keeps) the first line feed among the buffered bytes, or with a carriage return when
// no line feed is buffered; with neither, bytes wait for more input, so a line may be longer
// than one read. Platform-neutral so that every platform's child-process service shares it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::platform {

/// Lines stored back to back in one buffer: line i spans [end(i - 1), end(i)). Cutting a read
/// into it costs one copy of the bytes and one offset per line, not an allocation per line.
class LineBatch {
 public:
  std::size_t size() const { return m_ends.size(); }
  bool empty() const { return m_ends.empty(); }
  std::size_t bytes() const { return m_bytes.size(); }
  std::string_view line(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_bytes).substr(start, m_ends[i] - start);
  }

  void add(std::string_view line) {
    m_bytes.append(line);
    m_ends.push_back(m_bytes.size());
  }
  /// Empties the batch; its storage is kept for reuse unless it grew past `keep_bytes`.
  void clear(std::size_t keep_bytes = 1 << 20);

 private:
  friend class LineCutter;
  std::string m_bytes;
  std::vector<std::size_t> m_ends;
};

class LineCutter {
 public:
  /// Size of the read buffer lines are cut from: push() is given at most this many bytes.
  static constexpr std::size_t k_read_size = 8192;

  /// Adds bytes just read and appends every line they complete to `lines`, in order.
  void push(std::string_view bytes, LineBatch& lines);

  /// At end of stream: the unterminated rest as a last line, or empty when nothing is left.
  std::string finish();

  /// Bytes waiting for a terminator.
  std::size_t pending() const { return m_pending.size(); }

 private:
  // The start of a line whose terminator has not arrived; it never holds a line feed or a
  // carriage return, so only new bytes are ever searched.
  std::string m_pending;
};

}  // namespace ruvo::platform
