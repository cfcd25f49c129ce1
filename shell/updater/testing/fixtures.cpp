/*
 * Builds the updater test fixtures by driving outside tools and libraries: posix_spawnp runs
 * openssl and minisign, libzip builds archives, and cpp-httplib serves HTTPS. Pki::get makes two
 * certificate authorities once, into a TempDir that lives until the process ends, and each
 * ReleaseServer loads its certificate from there. The server records each request's headers under
 * a mutex, because handlers run on the listening thread while the test thread adds routes and
 * reads the record.
 */
#include "testing/fixtures.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment, handed unchanged to each spawned program so that PATH and the other
// variables reach it.
extern char** environ;

namespace ruvo::updater::testing {
namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the created
// path.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ruvo-updater-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_path = pattern;
}

// Removes the whole tree; the error code swallows failures, since a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

// Returns -1 both when the program cannot be started and when it ends by a signal; callers only
// compare against 0.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = log.empty() ? "/dev/null" : log.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Added after the open of fd 1, so stderr goes to the same log file as stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // An interrupted wait is retried; any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Base64 with padding: three bytes give four characters, a trailing single byte gives two
// characters and "==", two bytes give three and "=". For example "M" encodes as "TQ==" and "Ma" as
// "TWE=".
std::string base64(const std::string& bytes) {
  static const char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The condition keeps only whole three-byte groups in the loop; the one or two bytes left over
  // are handled below.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                      (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                      static_cast<std::uint8_t>(bytes[i + 2]);
    out += k_alphabet[n >> 18];
    out += k_alphabet[(n >> 12) & 63];
    out += k_alphabet[(n >> 6) & 63];
    out += k_alphabet[n & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += k_alphabet[n >> 18];
    out += k_alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? k_alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Directories are listed as well as files, and sorting makes the result independent of the
// iteration order.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(e.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

namespace {

void set_paths(const fs::path& dir, Pki& pki) {
  pki.dir = dir;
  pki.ca_cert = dir / "trusted-ca.pem";
  pki.server_cert = dir / "trusted-server.pem";
  pki.server_key = dir / "trusted-server.key";
  pki.rogue_server_cert = dir / "rogue-server.pem";
  pki.rogue_server_key = dir / "rogue-server.key";
}

// Each name gets its own CA and server key, so the rogue certificate chains to an authority the
// client is never given, while both carry the same addresses from server.ext.
void make_pki(const fs::path& dir, Pki& pki) {
  fs::path log = dir / "openssl.log";
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    if (run(args, log) != 0) {
      throw std::runtime_error("openssl failed; see " + log.string());
    }
  };
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  // Three openssl steps per authority: a self-signed CA, a server key with a signing request, and
  // the CA's signature on that request, valid for two days.
  for (std::string name : {"trusted", "rogue"}) {
    fs::path ca_key = dir / (name + "-ca.key"), ca_cert = dir / (name + "-ca.pem");
    fs::path key = dir / (name + "-server.key"), csr = dir / (name + "-server.csr");
    fs::path cert = dir / (name + "-server.pem");
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", ca_key, "-out", ca_cert, "-days", "2", "-subj",
             "/CN=ruvo " + name + " test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", csr, "-subj", "/CN=localhost"});
    openssl({"x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
             "-out", cert, "-days", "2", "-extfile", dir / "server.ext"});
  }
  // The paths are recorded only after every openssl step has succeeded.
  set_paths(dir, pki);
}

}  // namespace

const Pki& Pki::get() {
  // Lives as long as the test process; the folder goes with it. A helper process of the
  // same test reuses its parent's authority, named by RUVO_UPDATER_TEST_PKI.
  static TempDir dir;
  static Pki pki = [] {
    Pki p;
    // The shared folder is used as it stands; nothing checks that its files exist.
    if (const char* shared = std::getenv("RUVO_UPDATER_TEST_PKI")) {
      set_paths(shared, p);
    } else {
      make_pki(dir.path(), p);
    }
    return p;
  }();
  return pki;
}

ReleaseServer::ReleaseServer(Certificate certificate) {
  const Pki& pki = Pki::get();
  bool trusted = certificate == Certificate::Trusted;
  m_server = std::make_unique<httplib::SSLServer>(
      (trusted ? pki.server_cert : pki.rogue_server_cert).c_str(),
      (trusted ? pki.server_key : pki.rogue_server_key).c_str());
  if (!m_server->is_valid()) {
    throw std::runtime_error("the test HTTPS server could not load its certificate");
  }
  // One catch-all handler: it records the headers under the requested path and looks up the route
  // inside the lock, then calls the route's handler outside it, so a slow handler does not block
  // route() or requests().
  m_server->Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      std::lock_guard lock(m_mutex);
      // Recorded for every request, including those that end in 404.
      m_requests[req.path].push_back(req.headers);
      auto it = m_routes.find(req.path);
      if (it != m_routes.end()) handler = it->second;
    }
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
      res.set_content("no such release", "text/plain");
    }
  });
  // Binding before the thread starts gives url() a valid port as soon as the constructor returns.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) {
    throw std::runtime_error("the test HTTPS server could not bind");
  }
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

ReleaseServer::~ReleaseServer() {
  // stop() before the listening thread has started is lost and accept() then waits forever.
  for (int i = 0; i < 5000 && !m_server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_server->stop();
  m_thread.join();
}

void ReleaseServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_routes[path] = std::move(handler);
}

std::string ReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<httplib::Headers> ReleaseServer::requests(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  auto it = m_requests.find(path);
  return it == m_requests.end() ? std::vector<httplib::Headers>{} : it->second;
}

// The public key file, header included, is what gets base64-encoded, not a bare key.
MinisignKey MinisignKey::generate(const fs::path& dir, const std::string& name) {
  MinisignKey key;
  key.public_file = dir / (name + ".pub");
  key.secret_file = dir / (name + ".key");
  if (run({"minisign", "-G", "-W", "-f", "-p", key.public_file, "-s", key.secret_file},
          dir / "minisign.log") != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  key.public_base64 = base64(read_file(key.public_file));
  return key;
}

std::string sign(const MinisignKey& key, const fs::path& file, SignatureForm form,
                 const std::string& trusted_comment) {
  // The signature is written next to the signed file, and its log goes to that file's folder.
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"minisign", "-S", "-s", key.secret_file, "-m", file,
                                   "-x", sig, "-t", trusted_comment};
  if (form == SignatureForm::Legacy) args.push_back("-l");
  if (run(args, file.parent_path() / "minisign.log") != 0) {
    throw std::runtime_error("minisign -S failed");
  }
  return base64(read_file(sig));
}

std::vector<std::uint8_t> make_zip(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive is built in a temporary file and read back; the folder is removed when dir goes
  // out of scope.
  TempDir dir;
  fs::path path = dir.path() / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // libzip reads the buffer at zip_close, so it must outlive the archive handle.
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    // The final 1 hands the malloc'd copy to libzip, which frees it.
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return bytes_of(read_file(path));
}

}  // namespace ruvo::updater::testing
