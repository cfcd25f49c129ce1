// Test fixtures for the updater: a throw-away folder, a test certificate authority that only
// the test process trusts, a local HTTPS release server, and minisign keys and signatures
// made by the minisign tool.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::updater::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Runs a program (looked up in PATH) with stdin from /dev/null, waits for it and returns its
// exit status; its output goes to `log` when given.
int run(const std::vector<std::string>& argv, const std::filesystem::path& log = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string base64(const std::string& bytes);
std::vector<std::uint8_t> bytes_of(const std::string& text);
// Every path below `folder`, relative to it, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder);

// Two independent certificate authorities, each with a server certificate for 127.0.0.1 and
// localhost. Made once per test process.
struct Pki {
  std::filesystem::path dir;
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert, server_key;
  std::filesystem::path rogue_server_cert, rogue_server_key;  // signed by an untrusted CA
  static const Pki& get();
};

// A release server on 127.0.0.1 with a free port. Routes are matched by exact path.
class ReleaseServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Certificate { Trusted, Untrusted };

  explicit ReleaseServer(Certificate certificate = Certificate::Trusted);
  ~ReleaseServer();

  void route(const std::string& path, Handler handler);
  std::string url(const std::string& path) const;
  // Headers of the requests received, by path, in arrival order.
  std::vector<httplib::Headers> requests(const std::string& path) const;

 private:
  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::map<std::string, Handler> m_routes;
  std::map<std::string, std::vector<httplib::Headers>> m_requests;
};

struct MinisignKey {
  std::filesystem::path public_file, secret_file;
  std::string public_base64;  // what the configuration record carries
  static MinisignKey generate(const std::filesystem::path& dir, const std::string& name);
};

enum class SignatureForm { Prehashed, Legacy };

// The base64 of the .minisig file made for `file`.
std::string sign(const MinisignKey& key, const std::filesystem::path& file,
                 SignatureForm form = SignatureForm::Prehashed,
                 const std::string& trusted_comment = "ruvo test release");

// A ZIP archive of the given entries (name → content), in memory.
std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace ruvo::updater::testing
