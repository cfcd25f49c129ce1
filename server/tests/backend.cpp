#include "tests/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ruvo::server::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/ruvo-backend-test-XXXXXX";
  path = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Backend::Backend(const std::filesystem::path& data_dir, std::map<std::string, std::string> env)
    : m_data(data_dir) {
  env["RUVO_PORT"] = "0";
  env["RUVO_DATA_DIR"] = data_dir.string();
  if (!env.count("RUVO_WEB_DIR")) {
    env["RUVO_WEB_DIR"] = (data_dir / "no-web").string();
  }
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto key = kv.substr(0, kv.find('='));
    if (!env.count(key) && key.rfind("RUVO_", 0) != 0) {
      vars.push_back(kv);
    }
  }
  for (const auto& [k, v] : env) {
    vars.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& v : vars) {
    envp.push_back(v.data());
  }
  envp.push_back(nullptr);

  int out[2];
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
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(RUVO_BACKEND_BIN), nullptr};
  int rc = posix_spawn(&m_pid, RUVO_BACKEND_BIN, &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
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

std::string register_account(const Backend& b, const std::string& email,
                             const std::string& password, const std::string& name) {
  auto r = b.post("/auth/register", {{"email", email}, {"password", password}, {"name", name}});
  EXPECT_EQ(r.status, 201) << r.body;
  auto j = r.json();
  return j.is_object() && j.contains("access_token") ? j["access_token"].get<std::string>() : "";
}

}  // namespace ruvo::server::testing
