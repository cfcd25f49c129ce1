// A stand-in for ruvo-backend in tests and benchmarks. Copied beside a ruvo binary under the
// backend's name, it does what RUVO_FAKE_BACKEND_MODE asks (the shell passes its environment
// through unchanged, which this also shows):
//   lines (default)  known lines on both streams (CRLF, CR only, invalid UTF-8), then waits
//   flood            RUVO_FAKE_BACKEND_BYTES bytes (default 50 MiB) without a line break,
//                    then "\nfin\n", then exits
//   count            RUVO_FAKE_BACKEND_LINES numbered lines on standard output, then exits
//   exit             exits at once, writing nothing
//   midline          writes half a line, then waits to be killed
//   file             copies RUVO_FAKE_BACKEND_FILE to standard output, then exits
// When RUVO_FAKE_BACKEND_PIDFILE is set, the process id is written there once the output is
// out, so a test knows when to act.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

void put(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::exit(3);
    }
    done += static_cast<std::size_t>(n);
  }
}

void announce() {
  const std::string path = env("RUVO_FAKE_BACKEND_PIDFILE");
  if (path.empty()) {
    return;
  }
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::exit(4);
  }
  put(fd, std::to_string(::getpid()) + "\n");
  ::close(fd);
  ::rename(tmp.c_str(), path.c_str());  // readers never see a half-written file
}

[[noreturn]] void wait_forever() {
  while (true) {
    ::pause();
  }
}

}  // namespace

int main(int argc, char**) {
  const std::string mode = env("RUVO_FAKE_BACKEND_MODE", "lines");
  if (mode == "lines") {
    char cwd[4096] = "?";
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      std::strcpy(cwd, "?");
    }
    put(1, "hola desde el backend\r\n");
    put(1, "bytes \xff\xfe inv\xc3\xa1lidos\n");
    put(2, "aviso por stderr\n");
    put(1, "args=" + std::to_string(argc - 1) + " cwd=" + cwd +
               " marca=" + env("RUVO_FAKE_BACKEND_MARK") + "\n");
    put(1, "solo cr\r");
    put(1, "sin fin");
    announce();
    wait_forever();
  }
  if (mode == "flood") {
    const std::size_t total = std::stoull(env("RUVO_FAKE_BACKEND_BYTES", "52428800"));
    const std::string chunk(1 << 16, 'x');
    for (std::size_t done = 0; done < total; done += chunk.size()) {
      put(1, chunk.substr(0, std::min(chunk.size(), total - done)));
    }
    put(1, "\nfin\n");
    announce();
    return 0;
  }
  if (mode == "count") {
    const long lines = std::stol(env("RUVO_FAKE_BACKEND_LINES", "1000"));
    std::string batch;
    for (long i = 0; i < lines; ++i) {
      batch += "linea " + std::to_string(i) + "\n";
      if (batch.size() > 4096) {
        put(1, batch);
        batch.clear();
      }
    }
    put(1, batch);
    announce();
    return 0;
  }
  if (mode == "exit") {
    announce();
    return 0;
  }
  if (mode == "midline") {
    put(1, "linea a medias");
    announce();
    wait_forever();
  }
  if (mode == "file") {
    int fd = ::open(env("RUVO_FAKE_BACKEND_FILE").c_str(), O_RDONLY);
    if (fd < 0) {
      return 2;
    }
    static char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      put(1, std::string(buffer, static_cast<std::size_t>(n)));
    }
    return 0;
  }
  put(2, "unknown mode\n");
  return 2;
}
