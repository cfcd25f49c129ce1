#pragma once
// The shell host is a graphical program: it is often started with no standard streams, or
// with a pipe whose reader has gone. Writing a diagnostic line must then neither fail nor
// stop the program.

#include <string_view>

namespace ruvo::platform {

/// Call first thing in main(): points absent descriptors 0-2 at /dev/null (so that no later
/// open() takes their number and receives our log lines) and ignores SIGPIPE.
void ensure_std_streams();

enum class StdStream { Out, Err };

/// Writes `line` and a newline in one write; every failure is dropped. Safe from any thread.
void write_line(StdStream stream, std::string_view line);

}  // namespace ruvo::platform
