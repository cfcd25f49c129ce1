// Linux has no way to run the Windows installer formats (NSIS executables, MSI packages) that
// the release endpoint ships, so installing stops before anything is written and the running
// copy is left as it was.
#include <cstdio>
#include <cstdlib>

#include "updater.hpp"

namespace ruvo::updater {

InstallHooks platform_install_hooks() {
  InstallHooks hooks;
  hooks.platform_support = []() -> Result<void> {
    return Error{
        "Updates cannot be installed on Linux: the update package is a Windows installer "
        "(NSIS or MSI), which this system cannot start. Nothing was changed."};
  };
  hooks.pre_exit_cleanup = [] {};
  hooks.start_installer = [](const InstallerLaunch&) {};
  hooks.exit_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  return hooks;
}

}  // namespace ruvo::updater
