#pragma once
// Runs a helper program to completion: arguments as a vector (never a shell), input on stdin,
// output collected from stdout, a deadline after which it is killed, and always reaped.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ruvo::server::media {

struct ChildOutput {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
};

/// `argv[0]` is looked up in PATH when it has no slash. Fails when it cannot start, writes
/// more than `max_output` bytes, or outlives `timeout` (it is killed then).
Result<ChildOutput> run_child(const std::vector<std::string>& argv, std::string_view input,
                              std::chrono::milliseconds timeout, size_t max_output = 64u << 20);

}  // namespace ruvo::server::media
