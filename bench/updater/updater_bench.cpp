// Times the updater's download and signature check of one large package against the tools
// users would otherwise reach for: curl for the transfer and minisign -V for the check. The
// same loopback HTTPS server serves both; rounds alternate so that machine load hits both.
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http.hpp"
#include "testing/fixtures.hpp"
#include "updater.hpp"

// posix_spawn takes the environment explicitly; passing this process's own lets the server child
// see RUVO_UPDATER_TEST_PKI, which bench sets before spawning it.
extern char** environ;

namespace fs = std::filesystem;
using namespace ruvo::updater;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Takes a copy, so sorting leaves the caller's samples untouched; with an even count it returns
// the upper middle value (four samples give index 2). The vector must not be empty, so rounds must
// be at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds the program took, or a negative number when it failed.
double timed_run(const std::vector<std::string>& argv) {
  // The measured span covers the whole testing::run call, so for the external tools it includes
  // their process start-up and exit.
  auto start = Clock::now();
  int status = testing::run(argv);
  return status == 0 ? seconds(start, Clock::now()) : -1;
}

// The release server runs in a process of its own, as a real one would: sharing a process
// with the client under test would make the client pay for the server's work.
int serve(const fs::path& file, const fs::path& url_file) {
  // End with the benchmark, however it ends; SIGTERM is taken synchronously so that the
  // server shuts down cleanly.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // SIGTERM is blocked before the release server exists, so its threads inherit the mask and the
  // signal stays pending until sigwait below collects it instead of killing the process
  // mid-transfer.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  // The package is read once and captured by reference in both handlers; it lives until serve
  // returns, which happens only after sigwait, so it outlasts the server.
  std::string package = testing::read_file(file);
  testing::ReleaseServer server;
  server.route("/pkg", [&package](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(package.size(), "application/octet-stream",
                             [&package](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Each provider call writes at most 256 KiB, and httplib calls
                               // again with a later offset until package.size() bytes are sent: a
                               // 100 MB package takes 400 calls.
                               sink.write(package.data() + offset,
                                          std::min<size_t>(length, 256 * 1024));
                               return true;
                             });
  });
  // Writing to a temporary name and renaming within the same directory is atomic, so the parent,
  // which polls for url_file, never reads a half-written URL.
  testing::write_file(url_file.string() + ".tmp", server.url("/pkg"));
  fs::rename(url_file.string() + ".tmp", url_file);
  int sig = 0;
  // Returns on SIGTERM, whether it comes from ServerProcess's destructor or from PR_SET_PDEATHSIG
  // when the benchmark dies.
  sigwait(&term, &sig);
  return 0;
}

// Spawns this same executable with --serve, waits for the URL file it writes, and on destruction
// terminates and reaps it; an empty url() means the server never became ready.
class ServerProcess {
 public:
  ServerProcess(const fs::path& file, const fs::path& url_file) {
    // /proc/self/exe names the running binary whatever argv[0] says, so the child runs the same
    // build.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--serve", file.string(), url_file.string()};
    std::vector<char*> argv;
    // The char pointers point into the strings in args, which stay alive through the posix_spawn
    // call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      m_pid = 0;
      return;
    }
    // Polls every 10 ms for at most 3000 tries, which is about 30 s.
    for (int i = 0; i < 3000 && !fs::exists(url_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // bounded readiness wait
    }
    // If the file never appears, m_url stays empty and bench reports the failure; the child is
    // still killed by the destructor.
    if (fs::exists(url_file)) m_url = testing::read_file(url_file);
  }
  ~ServerProcess() {
    // A failed spawn leaves m_pid at 0, and this test keeps kill from running with 0, which would
    // signal the whole process group.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Reaping waits for the server to finish shutting down and leaves no zombie; server is
      // declared after dir in bench, so it is destroyed before dir.
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& url() const { return m_url; }

 private:
  pid_t m_pid = 0;
  std::string m_url;
};

// Builds a random package, signs it and serves it from a child process. Each round then times the
// curl, raw HTTP, minisign and updater steps in turn, and the medians and ratios are printed at
// the end.
int bench(std::size_t megabytes, int rounds) {
  if (sodium_init() < 0) return 1;
  testing::TempDir dir;
  std::string package(megabytes * 1024 * 1024, '\0');
  randombytes_buf(package.data(), package.size());
  package[0] = 'M';
  package[1] = 'Z';
  fs::path file = dir.path() / "package.exe";
  testing::write_file(file, package);
  auto key = testing::MinisignKey::generate(dir.path(), "bench");
  std::string signature = testing::sign(key, file);  // prehashed, minisign's default
  fs::path sig_file = file.string() + ".minisig";

  // The server process uses the same test authority's files.
  setenv("RUVO_UPDATER_TEST_PKI", testing::Pki::get().dir.c_str(), 1);
  // Spawned after setenv, so the child inherits the variable through environ.
  ServerProcess server(file, dir.path() / "url");
  if (server.url().empty()) {
    std::fprintf(stderr, "the release server did not start\n");
    return 1;
  }

  Settings settings;
  settings.pubkey = key.public_base64;
  settings.current_version = "0.5.41";
  settings.product_name = "ruvo";
  settings.ca_file = testing::Pki::get().ca_cert;
  Updater updater(settings);
  UpdateRecord record;
  record.version = "9.9.9";
  record.download_url = server.url();
  record.signature = signature;

  // One sample per round in each series, later reduced by median.
  std::vector<double> curl_s, curl_file_s, raw_s, minisign_s, download_s, verify_s;
  fs::path curl_out = dir.path() / "curl-download";
  for (int round = 0; round < rounds; ++round) {
    // Two curl baselines: this one discards the bytes, the next writes them to a file, so the cost
    // of keeping the data can be seen apart from the transfer.
    double curl = timed_run({"curl", "-s", "-f", "-o", "/dev/null", "--cacert",
                             settings.ca_file.string(), record.download_url});
    double curl_file = timed_run({"curl", "-s", "-f", "-o", curl_out.string(), "--cacert",
                                  settings.ca_file.string(), record.download_url});
    // Removed each round so that every curl_file run writes a fresh file.
    fs::remove(curl_out);
    curl_file_s.push_back(curl_file);

    // The HTTP layer alone, keeping nothing: what an in-process transfer costs here.
    auto raw_start = Clock::now();
    // Only the URL and the CA file are set; the other fields are left empty.
    HttpRequest raw{record.download_url, {}, {}, {}, settings.ca_file};
    // Both callbacks accept the head and every body chunk and keep nothing, so this times the
    // transfer alone.
    auto raw_result = http_get(
        raw, [](const HttpHead&) -> Result<void> { return {}; },
        [](std::span<const std::uint8_t>) -> Result<void> { return {}; });
    if (!raw_result) {
      std::fprintf(stderr, "raw transfer failed: %s\n", raw_result.error().c_str());
      return 1;
    }
    raw_s.push_back(seconds(raw_start, Clock::now()));
    double minisign =
        timed_run({"minisign", "-V", "-q", "-p", key.public_file, "-m", file, "-x", sig_file});
    // timed_run gives -1 for a failing tool, so a negative value stops the benchmark before it
    // pushes bogus samples.
    if (curl < 0 || minisign < 0) {
      std::fprintf(stderr, "a baseline tool failed\n");
      return 1;
    }
    curl_s.push_back(curl);
    minisign_s.push_back(minisign);

    // The Finished event is taken as the boundary: time up to it counts as download, and the rest
    // of the download() call counts as verification.
    auto start = Clock::now();
    Clock::time_point finished;
    std::size_t chunks = 0;
    auto result = updater.download(record, {}, [&](const nlohmann::json& event) {
      if (event["event"] == "Finished") {
        finished = Clock::now();
      } else if (event["event"] == "Progress") {
        ++chunks;
      }
    });
    auto end = Clock::now();
    // A success with the wrong byte count is also treated as failure and reported as "size".
    if (!result || result.value().bytes.size() != package.size()) {
      std::fprintf(stderr, "download failed: %s\n", result ? "size" : result.error().c_str());
      return 1;
    }
    download_s.push_back(seconds(start, finished));
    verify_s.push_back(seconds(finished, end));
    // Progress events are counted every round, but only round 0's count is printed.
    if (round == 0) std::printf("progress messages per download: %zu\n", chunks);
  }

  // Ratios compare medians; a download median of 1.10 s against curl -o file at 1.00 s gives 1.10,
  // exactly the stated target.
  double curl = median(curl_s), minisign = median(minisign_s);
  double curl_file = median(curl_file_s), raw = median(raw_s);
  double download = median(download_s), verify = median(verify_s);
  std::printf("package: %zu MB, rounds: %d (medians)\n", megabytes, rounds);
  std::printf("curl -o /dev/null     %.3f s\n", curl);
  std::printf("curl -o file          %.3f s\n", curl_file);
  std::printf("HTTP layer, no keep   %.3f s   ratio %.2f x curl -o /dev/null\n", raw, raw / curl);
  std::printf(
      "updater download      %.3f s   ratio %.2f x curl -o file, %.2f x curl -o "
      "/dev/null (target <= 1.10)\n",
      download, download / curl_file, download / curl);
  std::printf("minisign -V           %.3f s\n", minisign);
  std::printf("updater verification  %.3f s   ratio %.2f x minisign (target <= 1.00)\n", verify,
              verify / minisign);
  std::printf("download + verify     %.3f s   ratio %.2f x (curl -o file + minisign)\n",
              download + verify, (download + verify) / (curl_file + minisign));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly three arguments after the program name, starting with "--serve", select the child's
  // role. Otherwise the optional package size and round count default to 100 MB and 5 rounds, and
  // a non-numeric argument makes stoul or stoi throw.
  if (argc == 4 && std::string(argv[1]) == "--serve") {
    return serve(argv[2], argv[3]);
  }
  std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  return bench(megabytes, rounds);
}
