#include "backend/launcher.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "backend/backend_path.hpp"
#include "backend/relay.hpp"

namespace ruvo::backend {

namespace {

// Our standard streams may be absent or closed; a lost report must never stop the shell.
void write_line(int fd, std::string line) {
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unique_ptr<platform::Child> BackendChildSlot::fill(std::unique_ptr<platform::Child> child) {
  std::lock_guard lock(m_inner->mutex);
  if (m_inner->child) {
    return child;
  }
  m_inner->child = std::move(child);
  return nullptr;
}

std::unique_ptr<platform::Child> BackendChildSlot::take() {
  std::lock_guard lock(m_inner->mutex);
  return std::move(m_inner->child);
}

PendingBackend spawn_backend(const platform::Result<std::string>& executable) {
  if (!executable.ok()) {
    return {std::nullopt, std::string(k_not_found_line) + executable.error()};
  }
  platform::Result<std::string> path = backend_path(*executable, k_backend_name, native_naming());
  if (!path.ok()) {
    return {std::nullopt, std::string(k_not_found_line) + path.error()};
  }
  // The backend must not outlive us even when we die without an orderly exit: it gets the
  // parent-death signal, and its standard input (which we hold open and never write) ends.
  platform::Result<platform::SpawnedChild> spawned =
      platform::spawn_piped(*path, {}, platform::ParentDeath::Terminate);
  if (!spawned.ok()) {
    return {std::nullopt, std::string(k_start_failed_line) + spawned.error()};
  }
  return {std::move(spawned).value(), {}};
}

void adopt_backend(platform::StateStore& state, PendingBackend pending, int out_fd, int err_fd) {
  if (!pending.spawned) {
    write_line(err_fd, std::move(pending.failure));
    return;
  }
  state.manage(BackendChildSlot{});
  // The setup step runs once, so the slot is empty; a second handle would be dropped (the
  // process keeps running and its output is still relayed).
  (void)state.get<BackendChildSlot>().fill(std::move(pending.spawned->child));
  std::shared_ptr<platform::ChildEvents> events = pending.spawned->events;
  try {
    std::thread([events, out_fd] { relay_events(*events, out_fd); }).detach();
  } catch (const std::system_error&) {
    // Without a relay nobody takes the events: let the readers drain the pipes instead.
    events->close();
  }
}

void start_backend(platform::StateStore& state, const platform::Result<std::string>& executable,
                   int out_fd, int err_fd) {
  adopt_backend(state, spawn_backend(executable), out_fd, err_fd);
}

PendingBackend begin_launch() {
  sweep_stale_backends();
  return spawn_backend(platform::current_executable_path());
}

void launch_backend(platform::StateStore& state, PendingBackend pending) {
  adopt_backend(state, std::move(pending), STDOUT_FILENO, STDERR_FILENO);
}

void stop_backend(platform::StateStore& state) {
  BackendChildSlot* slot = state.try_get<BackendChildSlot>();
  if (slot == nullptr) {
    return;
  }
  std::unique_ptr<platform::Child> child = slot->take();
  if (child) {
    (void)child->kill();
    child->close_stdin();
  }
}

}  // namespace ruvo::backend
