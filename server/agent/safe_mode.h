#pragma once
// Safe mode: which terminal commands the agent may run without asking. A command is split
// into words the way a shell would quote them, and admitted only when nothing in it would make
// a shell do more than run one program (no operators, substitutions, redirections or leading
// assignments), when no argument names a path outside the workspace, and when its program
// (and sub-command) is on the allowlist. Admitted words run by execve, never through a shell,
// so what was checked is exactly what runs.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workspace/confined.h"

namespace ruvo::server::agent {

/// Whether commands run inside the sandbox; build and test programs are admitted only there.
enum class Isolation { Sandbox, Plain };

/// The words of a command, or why it cannot be split safely.
struct Refusal {
  std::string reason;  // Spanish sentence for the model and the user
};
std::variant<std::vector<std::string>, Refusal> split_words(std::string_view command);

/// The argv to execute, or the reason the command needs approval.
std::variant<std::vector<std::string>, Refusal> admit(std::string_view command,
                                                      const workspace::Folder& folder,
                                                      Isolation isolation);

/// The text a refused run_command returns: it starts with the marker the page looks for, then
/// the reason and the exact command to approve.
std::string blocked_result(std::string_view command, std::string_view reason);

}  // namespace ruvo::server::agent
