// Installing on Linux. The Windows installer formats (NSIS executables, MSI packages) cannot
// run here, so for them installing stops before anything is written. AppImage and Debian
// packages install for real: the AppImage file this copy runs from is replaced and started in
// place of this process; a Debian package goes to the package tool through pkexec, and the
// installed program is started again.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater.hpp"

extern char** environ;

namespace ruvo::updater {
namespace fs = std::filesystem;
namespace {

// The AppImage runtime names the file it runs from in $APPIMAGE.
fs::path running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || value[0] != '/') return {};
  struct stat st {};
  if (::stat(value, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return value;
}

// This program's file. A package tool that replaced it leaves the link pointing at the old,
// deleted file ("... (deleted)"): the name is what counts.
fs::path installed_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string text = exe.string();
  constexpr std::string_view k_deleted = " (deleted)";
  if (text.ends_with(k_deleted)) text.resize(text.size() - k_deleted.size());
  return text;
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

Result<int> run_with_pkexec(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"pkexec"};
  args.insert(args.end(), command.begin(), command.end());
  auto argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attributes);
  // The caller's thread may block signals; the package tool must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "pkexec", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return Error{std::string("cannot start pkexec: ") + std::strerror(rc)};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{std::string("lost pkexec: ") + std::strerror(errno)};
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return Error{"pkexec ended by signal " + std::to_string(WTERMSIG(status))};
}

// The new program takes this process's place: same process id, so whatever watches this
// copy keeps watching the new one, and the single-instance claim is released as the old
// image goes (its descriptors close on exec).
Result<void> exec_in_place(const fs::path& program, const std::vector<std::string>& app_args) {
  std::fflush(nullptr);
  std::vector<std::string> args = {program.string()};
  args.insert(args.end(), app_args.begin(), app_args.end());
  auto argv = argv_of(args);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  ::execv(program.c_str(), argv.data());
  return Error{"cannot start " + program.string() + ": " + std::strerror(errno)};
}

}  // namespace

InstallHooks platform_install_hooks() {
  InstallHooks hooks;
  hooks.platform_support = []() -> Result<void> {
    return Error{
        "Updates cannot be installed on Linux: the update package is a Windows installer "
        "(NSIS or MSI), which this system cannot start. Nothing was changed."};
  };
  hooks.pre_exit_cleanup = [] {};
  hooks.start_installer = [](const InstallerLaunch&) {};
  hooks.exit_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  hooks.appimage = running_appimage();
  hooks.installed_program = installed_program();
  hooks.run_authorized = run_with_pkexec;
  hooks.restart = exec_in_place;
  return hooks;
}

}  // namespace ruvo::updater
