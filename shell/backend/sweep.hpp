#pragma once
// The stale-backend sweep: before a new backend starts, copies left by a crashed shell (or by
// the copy an update replaced) are killed so that the new one can take the port. Only the
// current user's copies: on a shared machine another user's backend is none of our business,
// and the system would refuse to kill it anyway.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ruvo::backend {

/// Process ids under `proc_root` (a /proc-like folder: one folder per id holding `comm` and
/// `status`) whose command name is exactly `name` and whose real user id is `uid`, `self`
/// excepted. Processes that vanish while being read are skipped.
std::vector<pid_t> find_processes(const std::string& proc_root, std::string_view name, uid_t uid,
                                  pid_t self);

/// Kills (SIGKILL) this user's processes called ruvo-backend and waits, briefly, until they
/// are gone. Nothing is reported: the sweep's outcome is of no interest.
void sweep_stale_backends();

}  // namespace ruvo::backend
