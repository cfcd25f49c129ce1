// Turning a verified package into an installer start: recognition, the temporary folder,
// ZIP extraction and the installers' argument lists. Platform-neutral.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater.hpp"

namespace ruvo::updater {

// Zip, Executable and CompoundFile are Windows installers; AppImage (an ELF program carrying
// the AppImage mark) and Deb (a Debian package) are the Linux kinds.
enum class PackageKind { Zip, Executable, CompoundFile, AppImage, Deb, Other };

PackageKind recognize_package(std::span<const std::uint8_t> bytes);

// Makes "{product}-{version}-updater-XXXXXX" (six random letters or digits) under root.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& root,
                                                 std::string_view product,
                                                 std::string_view version);

// Extracts a ZIP archive held in memory into folder. Entries that would land outside the
// folder (absolute paths, "..") are refused.
Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

struct PreparedInstaller {
  InstallerType type = InstallerType::Nsis;
  std::filesystem::path file;
};

// The first entry of the folder listing (in name order) with extension exe or msi.
Result<PreparedInstaller> find_installer(const std::filesystem::path& folder);

// Writes the package into a new update folder (extracting it when it is a ZIP archive) and
// names the installer to start.
Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> bytes,
                                            const std::filesystem::path& root,
                                            std::string_view product, std::string_view version);

// Replaces `target` with `bytes` so that every reader sees either the old file or the whole
// new one: the bytes go to a new file in the same folder, are flushed and read back, take the
// old file's permissions, and the new file is renamed over the old one. On failure the old
// file is left as it was and the new one is removed.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

std::string escape_nsis_argument(std::string_view arg);
std::string escape_msi_argument(std::string_view arg);

std::vector<std::string> nsis_parameters(InstallMode mode, const std::vector<std::string>& app_args,
                                         const std::vector<std::string>& installer_args);
std::vector<std::string> msi_parameters(const std::string& package_path, InstallMode mode,
                                        const std::vector<std::string>& app_args,
                                        const std::vector<std::string>& installer_args);

// msiexec.exe in System32 under SYSTEMROOT, or plain "msiexec.exe" without it.
std::string msiexec_program(const std::optional<std::string>& system_root);

InstallerLaunch build_launch(const PreparedInstaller& installer, InstallMode mode,
                             const std::vector<std::string>& app_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root);

}  // namespace ruvo::updater
