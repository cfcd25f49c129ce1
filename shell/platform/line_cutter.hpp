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

class LineCutter {
 public:
  /// Bytes taken from the pipe per read.
  static constexpr std::size_t k_read_size = 8192;

  /// Adds bytes just read and appends every line they complete to `lines`, in order.
  void push(std::string_view bytes, std::vector<std::string>& lines);

  /// At end of stream: the unterminated rest as a last line, or empty when nothing is left.
  std::string finish();

  /// Bytes waiting for a terminator.
  std::size_t pending() const { return m_buffer.size() - m_start; }

 private:
  std::string m_buffer;
  std::size_t m_start = 0;    // first byte of the line being collected
  std::size_t m_scanned = 0;  // bytes from m_start already known to hold no terminator
};

}  // namespace ruvo::platform
