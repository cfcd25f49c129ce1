#pragma once
// The agent family: runs of the code agent (streamed), the change log's list, diffs and
// reverts, and one-time approvals of blocked commands. Every route needs a valid token from a
// program of the server's own OS user: registration is open, so a token alone would let
// another user of the machine read this user's folder or run commands as them.
#include "core/family.h"

namespace ruvo::server::agent {

Family family();

}  // namespace ruvo::server::agent
