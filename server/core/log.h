#pragma once
// One line per event on standard error. Callers never pass tokens, passwords or mail bodies.
#include <string_view>

namespace ruvo::server {

/// Writes "ruvo-backend: <line>" to standard error as one write.
void log_line(std::string_view line);

}  // namespace ruvo::server
