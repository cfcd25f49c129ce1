#include "line_cutter.hpp"

#include <cstring>

namespace ruvo::platform {

namespace {

// Pending bytes kept allocated after a line completes; a huge line's buffer is given back.
constexpr std::size_t k_keep_pending = 64 * 1024;

// Empties `text`, keeping its storage for reuse unless it grew past `keep_bytes`.
void clear_keeping(std::string& text, std::size_t keep_bytes) {
  if (text.capacity() > keep_bytes) {
    std::string().swap(text);
  } else {
    text.clear();
  }
}

}  // namespace

void LineBatch::clear(std::size_t keep_bytes) {
  if (m_bytes.capacity() > keep_bytes) {
    std::vector<std::size_t>().swap(m_ends);
  } else {
    m_ends.clear();
  }
  clear_keeping(m_bytes, keep_bytes);
}

void LineCutter::push(std::string_view bytes, LineBatch& lines) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  // Once a search for a line feed fails, none lies further on either: later lines of this read
  // can only end with a carriage return, and the search is not repeated.
  bool no_line_feed = false;
  auto terminator_from = [&](std::size_t from) -> const char* {
    if (!no_line_feed) {
      if (const void* lf = std::memchr(data + from, '\n', size - from)) {
        return static_cast<const char*>(lf);
      }
      no_line_feed = true;
    }
    return static_cast<const char*>(std::memchr(data + from, '\r', size - from));
  };

  std::size_t pos = 0;
  if (!m_pending.empty()) {
    const char* end = terminator_from(0);
    if (end == nullptr) {
      m_pending.append(bytes);
      return;
    }
    pos = static_cast<std::size_t>(end - data) + 1;
    lines.m_bytes.append(m_pending);
    lines.m_bytes.append(data, pos);
    lines.m_ends.push_back(lines.m_bytes.size());
    clear_keeping(m_pending, k_keep_pending);
  }
  // Complete lines are contiguous in the read: note where each ends, then copy them at once.
  const std::size_t first = pos;
  const std::size_t offset = lines.m_bytes.size() - first;
  while (pos < size) {
    const char* end = terminator_from(pos);
    if (end == nullptr) {
      break;
    }
    pos = static_cast<std::size_t>(end - data) + 1;
    lines.m_ends.push_back(offset + pos);
  }
  lines.m_bytes.append(data + first, pos - first);
  m_pending.append(data + pos, size - pos);
}

std::string LineCutter::finish() {
  std::string rest;
  rest.swap(m_pending);
  return rest;
}

}  // namespace ruvo::platform
