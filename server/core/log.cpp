#include "core/log.h"

#include <unistd.h>

#include <string>

namespace ruvo::server {

void log_line(std::string_view line) {
  std::string out = "ruvo-backend: ";
  out.append(line);
  out.push_back('\n');
  // One write so lines from concurrent handlers never interleave; a closed stream is ignored.
  ssize_t r = ::write(STDERR_FILENO, out.data(), out.size());
  (void)r;
}

}  // namespace ruvo::server
