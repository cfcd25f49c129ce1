#include "backend/relay.hpp"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ruvo::backend {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Flushes once this much is gathered even while lines keep coming.
constexpr std::size_t k_flush_size = 64 * 1024;

class Output {
 public:
  explicit Output(int fd) : m_fd(fd) {}

  void add(std::string_view line) {
    m_buffer += k_relay_prefix;
    append_utf8_lossy(m_buffer, line);
    m_buffer += '\n';
    if (m_buffer.size() >= k_flush_size) {
      flush();
    }
  }

  void flush() {
    std::size_t done = 0;
    while (m_open && done < m_buffer.size()) {
      ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A full stream that someone else made non-blocking: the reader is slow, not gone.
        // Wait for room; the backend is held back meanwhile, as with a blocking stream.
        wait_writable();
        continue;
      }
      if (n < 0) {
        if (errno == EPIPE) {
          consume_sigpipe();
        }
        m_open = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
  }

 private:
  void wait_writable() const {
    pollfd entry{m_fd, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // The relay thread blocks SIGPIPE; a write to a closed pipe leaves one pending for it, which
  // is taken here so that it can never surface later.
  static void consume_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
  }

  int m_fd;
  bool m_open = true;
  std::string m_buffer;
};

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII runs are the common case: copy them in one go.
    std::size_t ascii = i;
    while (ascii + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, p + ascii, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      ascii += 8;
    }
    while (ascii < size && p[ascii] < 0x80) {
      ++ascii;
    }
    out.append(bytes.data() + i, ascii - i);
    i = ascii;
    if (i >= size) {
      break;
    }
    const unsigned char lead = p[i];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) {
        low = 0xA0;  // no overlong forms
      } else if (lead == 0xED) {
        high = 0x9F;  // no surrogates
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) {
        low = 0x90;
      } else if (lead == 0xF4) {
        high = 0x8F;  // nothing above U+10FFFF
      }
    }
    if (length == 0) {
      out += k_replacement;
      ++i;
      continue;
    }
    // Take as many bytes as still form a valid prefix; a broken sequence becomes one U+FFFD
    // and the byte that broke it starts afresh.
    std::size_t taken = 1;
    while (taken < length && i + taken < size) {
      const unsigned char byte = p[i + taken];
      const bool fits = taken == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
      if (!fits) {
        break;
      }
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.data() + i, length);
    } else {
      out += k_replacement;
    }
    i += taken;
  }
}

std::string relay_line(std::string_view line) {
  std::string out(k_relay_prefix);
  out += decode_utf8_lossy(line);
  out += '\n';
  return out;
}

void relay_events(platform::ChildEvents& events, int out_fd) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);

  Output output(out_fd);
  while (true) {
    // Gather what is ready and write it in one go; flush before waiting, so a quiet backend's
    // last lines are never held back.
    std::optional<platform::ChildEventView> event = events.try_next_view();
    if (!event) {
      output.flush();
      event = events.next_view();
      if (!event) {
        break;
      }
    }
    if (event->kind == platform::ChildEvent::Kind::Stdout ||
        event->kind == platform::ChildEvent::Kind::Stderr) {
      output.add(event->data);
    }
  }
  output.flush();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace ruvo::backend
