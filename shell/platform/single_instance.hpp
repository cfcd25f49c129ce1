#pragma once
// One running copy per application identifier and user. The first instance listens on an
// abstract Unix socket named identifier + "-sim" (plus the user id); a later start hands its
// working directory and arguments over and exits. A name that nobody answers, or that a
// process of another user holds, means "run as an ordinary instance".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace ruvo::platform {

/// The data identifier of a hand-over message.
inline constexpr std::uint32_t k_handover_data_id = 1542;

/// Largest hand-over payload a first instance accepts; bigger ones are cut off unread.
inline constexpr std::size_t k_handover_max_bytes = 8 * 1024 * 1024;

/// What a second start hands to the first instance.
struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};

/// The hand-over payload: UTF-8 text of cwd, "|", the arguments joined by "|", then NUL.
/// Arguments are carried as they are; a "|" inside one cannot be told apart from a separator,
/// which the receiver tolerates because the shell host ignores the arguments.
std::string encode_handover(const Handover& handover);

/// Reads a payload made by encode_handover (or any bytes): text up to the first NUL, split at
/// the first "|" into cwd and the rest, the rest split at every "|". Never fails on junk;
/// a payload without "|" is all cwd and no arguments.
Handover decode_handover(std::string_view payload);

/// The name derived from the identifier: identifier + "-sim". The socket's abstract address
/// is this name followed by "." and the user id.
std::string single_instance_name(std::string_view identifier);

enum class InstanceRole {
  Primary,     // this process is the first instance and now listens for hand-overs
  HandedOver,  // another instance got our hand-over; this process should exit with 0
  Ordinary,    // the name is taken but nobody answers: run without listening
};

/// Called on the main thread for each hand-over a primary instance receives.
using HandoverCallback = std::function<void(const Handover&)>;

/// Claims the name for `identifier`, or hands `mine` to the instance holding it. A primary
/// instance serves hand-overs from the main loop for the rest of the process's life. Fails
/// when a listening instance does not take the hand-over (it closes without reading it, or
/// does not read it within a few seconds): the caller must not report success then.
Result<InstanceRole> claim_single_instance(std::string_view identifier, const Handover& mine,
                                           HandoverCallback callback);

/// This process's working directory and arguments (argv[1..]), for the hand-over.
Handover current_handover(int argc, char** argv);

}  // namespace ruvo::platform
