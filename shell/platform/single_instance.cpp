/*
 * Builds and parses the hand-over payload that a second start sends to the first instance, and
 * gathers this process's working directory and arguments for it.
 */
#include "single_instance.hpp"

#include <unistd.h>

#include <climits>

namespace ruvo::platform {

std::string encode_handover(const Handover& handover) {
  std::string out = handover.cwd;
  out += '|';
  for (std::size_t i = 0; i < handover.args.size(); ++i) {
    if (i != 0) {
      out += '|';
    }
    out += handover.args[i];
  }
  // The trailing NUL ends the payload, and decode_handover stops at the first NUL.
  out += '\0';
  return out;
}

Handover decode_handover(std::string_view payload) {
  Handover out;
  const auto nul = payload.find('\0');
  if (nul != std::string_view::npos) {
    payload = payload.substr(0, nul);
  }
  const auto bar = payload.find('|');
  if (bar == std::string_view::npos) {
    out.cwd = std::string(payload);
    return out;
  }
  out.cwd = std::string(payload.substr(0, bar));
  std::string_view rest = payload.substr(bar + 1);
  // "cwd|" is a start without arguments, not one empty argument.
  if (rest.empty()) {
    return out;
  }
  // Each piece between bars becomes one argument, empty pieces included, so "a||b" yields "a", "",
  // "b".
  while (true) {
    const auto next = rest.find('|');
    out.args.emplace_back(rest.substr(0, next));
    if (next == std::string_view::npos) {
      break;
    }
    rest = rest.substr(next + 1);
  }
  return out;
}

std::string single_instance_name(std::string_view identifier) {
  return std::string(identifier) + "-sim";
}

Handover current_handover(int argc, char** argv) {
  Handover out;
  char buffer[PATH_MAX];
  // When the working directory cannot be read, cwd stays empty and the arguments are still
  // gathered.
  if (getcwd(buffer, sizeof buffer) != nullptr) {
    out.cwd = buffer;
  }
  for (int i = 1; i < argc; ++i) {
    out.args.emplace_back(argv[i]);
  }
  return out;
}

}  // namespace ruvo::platform
