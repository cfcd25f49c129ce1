// ruvo-extract: reads one uploaded document on stdin and writes its text as labelled sections
// on stdout. The exit status is 0 or a failure code the server turns into its sentence.
// Usage: ruvo-extract <file name>   (the name only decides which kind is expected)
//
// Parsers of outside files run here, in a child the server can kill, never in the server.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "extract/extract.h"

namespace {

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  setrlimit(resource, &r);
}

bool write_all(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ruvo::server::extract;
  limit(RLIMIT_AS, rlim_t{1} << 30);
  // The soft CPU limit sends SIGXCPU; the hard one, a second later, SIGKILL.
  rlimit cpu{60, 61};
  setrlimit(RLIMIT_CPU, &cpu);
  limit(RLIMIT_FSIZE, 0);  // no file grows; pipes are not files
  limit(RLIMIT_CORE, 0);

  Limits limits;
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return static_cast<int>(Failure::malformed);
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limits.max_input) {
      return static_cast<int>(Failure::too_large);
    }
  }
  Extracted out = extract(argc > 1 ? argv[1] : "", data, limits);
  if (out.failure != Failure::none) {
    return static_cast<int>(out.failure);
  }
  data.clear();
  data.shrink_to_fit();
  std::string wire;
  for (const auto& s : out.sections) {
    append_section(wire, s);
  }
  return write_all(wire) ? 0 : static_cast<int>(Failure::crashed);
}
