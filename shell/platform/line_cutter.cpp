#include "line_cutter.hpp"

#include <cstring>

namespace ruvo::platform {

void LineCutter::push(std::string_view bytes, std::vector<std::string>& lines) {
  if (m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
  }
  m_buffer.append(bytes);
  while (m_start < m_buffer.size()) {
    const char* base = m_buffer.data() + m_start;
    const std::size_t size = m_buffer.size() - m_start;
    // Only the new bytes can hold a terminator: a long line is scanned once, not once per read.
    const char* from = base + m_scanned;
    const std::size_t left = size - m_scanned;
    const char* end = static_cast<const char*>(std::memchr(from, '\n', left));
    if (end == nullptr) {
      end = static_cast<const char*>(std::memchr(from, '\r', left));
    }
    if (end == nullptr) {
      m_scanned = size;
      break;
    }
    const std::size_t length = static_cast<std::size_t>(end - base) + 1;
    lines.emplace_back(base, length);
    m_start += length;
    m_scanned = 0;
  }
  // Keep the buffer from growing with consumed lines.
  if (m_start > 0 && m_start >= m_buffer.size() / 2) {
    m_buffer.erase(0, m_start);
    m_start = 0;
  }
}

std::string LineCutter::finish() {
  std::string rest = m_buffer.substr(m_start);
  m_buffer.clear();
  m_start = 0;
  m_scanned = 0;
  return rest;
}

}  // namespace ruvo::platform
