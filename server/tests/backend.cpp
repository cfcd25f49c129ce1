/*
 * Starts the server binary as a child process for each test, with its own data folder, port 0 and
 * an environment stripped of inherited RUVO_ variables, then reads the startup line from its
 * stdout to learn the port. Requests go through a fresh httplib client per call: request does the
 * work, and get, post and put add JSON and bearer headers. send_raw and read_stream use raw
 * sockets when a test needs control over the bytes or the timing of an exchange. The child's
 * stderr is appended to stderr.log in the data folder, which log() returns for failure messages,
 * and destruction stops the child with SIGTERM, then SIGKILL.
 */
#include "tests/backend.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ruvo::server::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/ruvo-backend-test-XXXXXX";
  // mkdtemp replaces the X's with a unique suffix and creates the folder with mode 0700.
  path = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

Backend::Backend(const std::filesystem::path& data_dir, std::map<std::string, std::string> env)
    : m_data(data_dir) {
  // Port 0 lets the server choose; the real port is read back from its startup line below.
  env["RUVO_PORT"] = "0";
  env["RUVO_DATA_DIR"] = data_dir.string();
  if (!env.count("RUVO_WEB_DIR")) {
    // By default the web folder points to a path inside the data folder that this code never
    // creates.
    env["RUVO_WEB_DIR"] = (data_dir / "no-web").string();
  }
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto key = kv.substr(0, kv.find('='));
    // An inherited variable is kept unless the caller sets it or it starts with RUVO_, so settings
    // from the test's own environment cannot leak into the server.
    if (!env.count(key) && key.rfind("RUVO_", 0) != 0) {
      vars.push_back(kv);
    }
  }
  for (const auto& [k, v] : env) {
    vars.push_back(k + "=" + v);
  }
  // envp points into the strings in vars, so vars must stay alive until posix_spawn has returned.
  std::vector<char*> envp;
  for (auto& v : vars) {
    envp.push_back(v.data());
  }
  envp.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps these descriptors out of the child; the dup2 actions give it its own copies as
  // stdout and stderr.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  int err = open((data_dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                 0600);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no blocked signals, so SIGTERM from stop() reaches it even if the test's
  // thread blocks signals.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(RUVO_BACKEND_BIN), nullptr};
  int rc = posix_spawn(&m_pid, RUVO_BACKEND_BIN, &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Closing the write end here means a read sees end-of-file once the child exits.
  close(out[1]);
  close(err);
  m_stdout = out[0];
  if (rc != 0) {
    m_pid = -1;
    ADD_FAILURE() << "cannot start " << RUVO_BACKEND_BIN;
    return;
  }
  // Wait (bounded) for "listening on http://localhost:<port>".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads in 200 ms poll slices until the first newline or 30 s; an early end-of-file stops the
  // loop.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{m_stdout, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buf[256];
      ssize_t n = read(m_stdout, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      line.append(buf, static_cast<size_t>(n));
    }
  }
  auto at = line.find("localhost:");
  if (at == std::string::npos) {
    ADD_FAILURE() << "ruvo-backend did not start: " << line << log();
    return;
  }
  // "localhost:" is 10 characters long, and stoi stops at the first non-digit after the port.
  m_port = std::stoi(line.substr(at + 10));
}

Backend::~Backend() {
  if (m_pid > 0) {
    stop(SIGTERM);
  }
  if (m_stdout >= 0) {
    close(m_stdout);
  }
}

// Returns the child's wait status, or -1 when no child is running.
int Backend::stop(int sig) {
  if (m_pid <= 0) {
    return -1;
  }
  kill(m_pid, sig);
  int status = 0;
  // Bounded wait; a server that ignores SIGTERM is killed so no child outlives the test.
  for (int i = 0; i < 200; ++i) {
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "ruvo-backend did not stop on signal " << sig;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  return status;
}

Reply Backend::request(const std::string& method, const std::string& path, const std::string& body,
                       httplib::Headers headers) const {
  // A new client per call: 5 s to connect, 30 s to read. If no response arrives, the Reply keeps
  // its default values.
  httplib::Client c("127.0.0.1", m_port);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = std::move(headers);
  req.body = body;
  auto res = c.send(req);
  Reply r;
  if (res) {
    r.status = res->status;
    r.body = res->body;
    r.headers = res->headers;
  }
  return r;
}

namespace {
// JSON content type, plus a bearer header only when a token is given.
httplib::Headers json_headers(const std::string& token) {
  httplib::Headers h{{"Content-Type", "application/json"}};
  if (!token.empty()) {
    h.emplace("Authorization", "Bearer " + token);
  }
  return h;
}
}  // namespace

Reply Backend::get(const std::string& path, const std::string& token) const {
  httplib::Headers h;
  if (!token.empty()) {
    h.emplace("Authorization", "Bearer " + token);
  }
  return request("GET", path, "", h);
}

Reply Backend::post(const std::string& path, const nlohmann::json& body,
                    const std::string& token) const {
  return request("POST", path, body.dump(), json_headers(token));
}

Reply Backend::put(const std::string& path, const nlohmann::json& body,
                   const std::string& token) const {
  return request("PUT", path, body.dump(), json_headers(token));
}

std::string Backend::log() const {
  std::ifstream in(m_data / "stderr.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends content as a multipart field named file, with the filename conversations.json.
Reply upload(const Backend& b, const std::string& token, const std::string& content) {
  httplib::Client c("127.0.0.1", b.port());
  httplib::MultipartFormDataItems items = {
      {"file", content, "conversations.json", "application/json"}};
  auto res = c.Post("/import/chats", {{"Authorization", "Bearer " + token}}, items);
  Reply r;
  if (res) {
    r.status = res->status;
    r.body = res->body;
    r.headers = res->headers;
  }
  return r;
}

// Sends the head, then body_size bytes of fill in 64 KiB pieces, either chunked or with
// Content-Length. It stops sending as soon as the socket turns readable or fails, so a server that
// answers early is read, not blocked on. body_sent counts only the pieces fully sent.
RawExchange send_raw(int port, const std::string& head, size_t body_size, char fill,
                     bool chunked) {
  RawExchange out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  std::string start = head + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                      (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                               : "Content-Length: " + std::to_string(body_size) + "\r\n") +
                      "\r\n";
  auto send_all = [&](const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      // A readable socket means the server already answered or closed, so sending more is
      // pointless.
      if (::poll(&p, 1, 10000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP))) {
        return false;  // the server answered or gave up: stop sending
      }
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      off += static_cast<size_t>(n);
    }
    return true;
  };
  bool open = send_all(start);
  const size_t piece = 64 * 1024;
  const std::string block(piece, fill);
  while (open && out.body_sent < body_size) {
    size_t n = std::min(piece, body_size - out.body_sent);
    std::string data = block.substr(0, n);
    if (chunked) {
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      data = line + data + "\r\n";
    }
    open = send_all(data);
    if (open) {
      out.body_sent += n;
    }
  }
  if (open && chunked) {
    open = send_all("0\r\n\r\n");
  }
  std::string raw;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) {
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    raw.append(buf, static_cast<size_t>(n));
    size_t head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // Reading stops once the full Content-Length body is in; otherwise it stops at close or
      // after 10 s of silence. The header match is case-sensitive.
      size_t cl = raw.find("Content-Length: ");
      if (cl != std::string::npos && cl < head_end) {
        size_t len = std::stoul(raw.substr(cl + 16));
        if (raw.size() >= head_end + 4 + len) {
          break;
        }
      }
    }
  }
  ::close(fd);
  if (raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() > 12) {
    // The status is the three characters after "HTTP/1.1 ".
    out.reply.status = std::stoi(raw.substr(9, 3));
    size_t head_end = raw.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      out.reply.body = raw.substr(head_end + 4);
    }
  }
  return out;
}

std::string register_account(const Backend& b, const std::string& email,
                             const std::string& password, const std::string& name) {
  auto r = b.post("/auth/register", {{"email", email}, {"password", password}, {"name", name}});
  EXPECT_EQ(r.status, 201) << r.body;
  auto j = r.json();
  // Returns an empty token when the reply is not an object holding access_token.
  return j.is_object() && j.contains("access_token") ? j["access_token"].get<std::string>() : "";
}

// Sends the whole request with a single send and passes on_read all text received so far after
// each recv. A false return closes the connection, which is how tests leave mid-stream.
void read_stream(int port, const std::string& request,
                 const std::function<bool(const std::string&)>& on_read) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    ADD_FAILURE() << "cannot send the request to port " << port;
    ::close(fd);
    return;
  }
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<size_t>(n));
    if (!on_read(got)) {
      break;
    }
  }
  ::close(fd);
}

// Splits an SSE body on blank lines and parses only blocks starting with "data: ", so ": ping"
// comments are skipped. A block that fails to parse becomes a discarded JSON value; "data:
// {\"type\":\"done\"}\n\n" gives one event.
std::vector<nlohmann::json> events_of(const std::string& body) {
  std::vector<nlohmann::json> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find("\n\n", pos);
    std::string block = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (block.rfind("data: ", 0) == 0) {
      out.push_back(nlohmann::json::parse(block.substr(6), nullptr, false));
    }
    if (end == std::string::npos) {
      break;
    }
    pos = end + 2;
  }
  return out;
}

}  // namespace ruvo::server::testing
