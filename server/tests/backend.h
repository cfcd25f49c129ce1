#pragma once
// Test harness: runs the real ruvo-backend on a fresh data directory and a free port, and
// talks to it over loopback HTTP.
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::server::testing {

/// A temporary directory removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
};

struct Reply {
  int status = 0;  // 0: no reply (connection failed)
  std::string body;
  httplib::Headers headers;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Backend {
 public:
  /// Starts the binary with RUVO_PORT=0, RUVO_DATA_DIR=data_dir and `env` on top, and waits
  /// for its "listening" line. stderr goes to data_dir/stderr.log.
  Backend(const std::filesystem::path& data_dir, std::map<std::string, std::string> env = {});
  ~Backend();
  Backend(const Backend&) = delete;

  int port() const { return m_port; }
  pid_t pid() const { return m_pid; }

  /// Sends the signal and reaps the process; returns the wait status.
  int stop(int sig);

  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                httplib::Headers headers = {}) const;
  Reply get(const std::string& path, const std::string& token = "") const;
  Reply post(const std::string& path, const nlohmann::json& body,
             const std::string& token = "") const;
  Reply put(const std::string& path, const nlohmann::json& body,
            const std::string& token = "") const;

  /// The server's log so far.
  std::string log() const;

 private:
  std::filesystem::path m_data;
  pid_t m_pid = -1;
  int m_port = 0;
  int m_stdout = -1;
};

/// Uploads `content` as the file of a /import/chats form.
Reply upload(const Backend& b, const std::string& token, const std::string& content);

/// What a raw client saw: how much of its body the server took before answering or closing,
/// and the reply (status 0 when the connection ended without one).
struct RawExchange {
  size_t body_sent = 0;
  Reply reply;
};

/// Sends `head` (request line and headers, without the blank line), then `body_size` bytes
/// of `fill`, chunked or with a Content-Length, stopping as soon as the server answers or
/// closes. For bodies too large to build in memory or to send with a normal client.
RawExchange send_raw(int port, const std::string& head, size_t body_size, char fill,
                     bool chunked);

/// Sends `request` as is over a raw loopback socket and reads the streamed reply; `on_read`
/// sees everything received so far after each read and returns false to hang up.
void read_stream(int port, const std::string& request,
                 const std::function<bool(const std::string&)>& on_read);

/// Splits an event-stream body into its events (the data line of each block; a line that is
/// not JSON becomes a discarded value).
std::vector<nlohmann::json> events_of(const std::string& body);

/// Registers an account and returns its token (fails the test on a non-201).
std::string register_account(const Backend& b, const std::string& email,
                             const std::string& password, const std::string& name = "");

}  // namespace ruvo::server::testing
