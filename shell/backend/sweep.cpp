#include "backend/sweep.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "backend/backend_path.hpp"

namespace ruvo::backend {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first of the four ids on the "Uid:" line: the real user id.
std::optional<uid_t> real_uid(const std::string& status) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      unsigned long value = 0;
      if (fields >> value) {
        return static_cast<uid_t>(value);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A zombie counts as gone: its port is already free and only its parent can remove it.
bool gone(pid_t pid) {
  std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    return true;
  }
  const std::size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

}  // namespace

std::vector<pid_t> find_processes(const std::string& proc_root, std::string_view name, uid_t uid,
                                  pid_t self) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc_root, error)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.size() > 9 ||
        !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(id));
    if (pid == self) {
      continue;
    }
    std::optional<std::string> comm = read_file(entry.path() / "comm");
    if (!comm) {
      continue;
    }
    if (!comm->empty() && comm->back() == '\n') {
      comm->pop_back();
    }
    if (*comm != name) {
      continue;
    }
    std::optional<std::string> status = read_file(entry.path() / "status");
    std::optional<uid_t> owner = status ? real_uid(*status) : std::nullopt;
    if (owner && *owner == uid) {
      found.push_back(pid);
    }
  }
  return found;
}

void sweep_stale_backends() {
  const std::vector<pid_t> stale = find_processes("/proc", k_backend_name, ::getuid(), ::getpid());
  for (pid_t pid : stale) {
    (void)::kill(pid, SIGKILL);
  }
  // The new copy must be able to bind the port, so wait (at most a second) for the old ones
  // to be gone rather than racing them.
  for (int round = 0; round < 100; ++round) {
    bool all_gone = true;
    for (pid_t pid : stale) {
      all_gone = all_gone && gone(pid);
    }
    if (all_gone) {
      return;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace ruvo::backend
