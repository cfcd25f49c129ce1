#pragma once
// Runs one terminal command for the agent: never through the server's own cwd or environment,
// in its own process group so that every process it starts can be stopped together, with a
// time limit, a bounded output and, when the start-up probe found it working, inside a
// bubblewrap sandbox.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/safe_mode.h"
#include "core/result.h"

namespace ruvo::server::agent {

/// Output kept per command: the first and the last half of this, with the cut said.
inline constexpr size_t k_output_cap = 32 * 1024;

struct TerminalSettings {
  Isolation isolation = Isolation::Plain;
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};
  std::filesystem::path home;  // $HOME outside the sandbox
  std::string lang = "C.UTF-8";
  /// Folders hidden from sandboxed commands (the server's data folder).
  std::vector<std::filesystem::path> hidden;
};

/// True when bubblewrap can build the sandbox on this machine (tried once, by running `true`).
bool sandbox_works();

struct CommandOutcome {
  std::string output;  // stdout and stderr interleaved, cut to k_output_cap
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
  bool cancelled = false;
};

/// How the words reach the kernel: execve of the admitted words, or an approved string given
/// to /bin/sh -c.
enum class Invocation { Exec, Shell };

/// Runs `argv` (or, for Shell, the single command string) with cwd `workspace`. Returns when the
/// command and its process group are gone. `cancel` is polled; setting it kills the group.
Result<CommandOutcome> run_terminal(const std::vector<std::string>& argv, Invocation invocation,
                                    const std::filesystem::path& workspace,
                                    const TerminalSettings& settings,
                                    const std::atomic<bool>* cancel);

/// The result text the model reads: the output, then the exit status or how it ended.
std::string describe(const CommandOutcome& outcome, const TerminalSettings& settings);

/// The full argv actually executed (sandbox wrapper included); exposed for tests and logs.
std::vector<std::string> command_line(const std::vector<std::string>& argv, Invocation invocation,
                                      const std::filesystem::path& workspace,
                                      const TerminalSettings& settings);

}  // namespace ruvo::server::agent
