#pragma once
// Where the local backend lives: beside the shell's own executable. A pure rule, so that the
// Windows naming can be tested on any machine.

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace ruvo::backend {

/// File name of the backend program, without any platform suffix.
inline constexpr std::string_view k_backend_name = "ruvo-backend";

/// Whose file naming applies: Windows programs carry the ".exe" extension.
enum class Naming { Posix, Windows };

/// The naming of the platform we are built for.
constexpr Naming native_naming() {
#ifdef _WIN32
  return Naming::Windows;
#else
  return Naming::Posix;
#endif
}

/// The backend's path for a shell whose executable is `executable`: its directory (or that
/// directory's parent when the directory is called "deps", a development layout) joined with
/// `name`; under Windows naming ".exe" is appended unless `name` already has that extension
/// (appended, not substituted, so dots in the name stay). Fails with "current executable path
/// has no parent" when `executable` has no directory part.
platform::Result<std::string> backend_path(std::string_view executable, std::string_view name,
                                           Naming naming);

}  // namespace ruvo::backend
