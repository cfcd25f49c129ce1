/*
 * Works out the backend's path from the shell executable's path by pure path arithmetic, without
 * touching the file system.
 */
#include "backend/backend_path.hpp"

#include <filesystem>

namespace ruvo::backend {

platform::Result<std::string> backend_path(std::string_view executable, std::string_view name,
                                           Naming naming) {
  const std::filesystem::path exe(executable);
  std::filesystem::path dir = exe.parent_path();
  // "ruvo" has no parent, and "/" has no file name; both fail.
  if (dir.empty() || exe.filename().empty()) {
    return platform::fail("current executable path has no parent");
  }
  // Only the immediate directory is checked: "/opt/ruvo/deps/ruvo" gives "/opt/ruvo".
  if (dir.filename() == "deps") {
    dir = dir.parent_path();
  }
  std::string file(name);
  if (naming == Naming::Windows && std::filesystem::path(file).extension() != ".exe") {
    file += ".exe";
  }
  return (dir / file).string();
}

}  // namespace ruvo::backend
