// Self-update: asks the release endpoint for a newer version, downloads the package it names,
// proves it with the release signing key and hands it to the platform's installer.
//
// Everything here blocks; callers (the page bridge) run it off the main thread. The library
// keeps no state between calls: update records and downloaded bytes are plain values that the
// caller stores (the bridge keeps them in the calling web view's resource table).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace ruvo::updater {

// Failures reach the page as one string: the platform layer's value-or-error type.
using platform::Error;
template <typename T>
using Result = platform::Result<T>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which package kind this copy was installed from; fixed when the copy is packaged.
enum class InstallerKind { Unknown, Msi, Nsis, Deb, Rpm, AppImage, App };

// How a Windows installer presents itself while it replaces this copy.
enum class InstallMode { BasicUi, Quiet, Passive };

// The installer kind recorded for this build (RUVO_INSTALLER_KIND at configure time;
// Unknown for a plain build).
InstallerKind packaged_installer_kind();

// Operating system and architecture names as the release endpoint knows them.
std::string host_os_name();
std::string host_arch_name();

// The largest package a download accepts. The whole package is held in memory until it is
// verified, so a server (or a man in the middle before the signature check) must not be able
// to make the shell take all of it.
inline constexpr std::uint64_t k_max_package_bytes = std::uint64_t{1} << 30;

// The updater part of the configuration record plus the facts of the running copy.
struct Settings {
  std::vector<std::string> endpoints;  // URL templates, every one https
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;         // Semantic Versioning text, e.g. "0.5.41"
  std::string product_name;            // names the temporary folder and installer file
  InstallerKind installer_kind = packaged_installer_kind();
  InstallMode install_mode = InstallMode::Passive;
  Headers headers;                          // configured request headers (none in ruvo)
  std::vector<std::string> installer_args;  // configured extra installer arguments
  std::vector<std::string> app_args;        // own command line, without the program path
  std::string os = host_os_name();
  std::string arch = host_arch_name();
  std::uint64_t max_package_bytes = k_max_package_bytes;
  // Test-only: a PEM file of certificate authorities for the HTTPS client (it replaces the
  // system's bundle file; the system's certificate folder stays trusted). The shipped program
  // never sets it; certificate and host-name checks stay on either way.
  std::filesystem::path ca_file;
};

// Checked once when the shell starts: a non-https endpoint makes the start fail with this
// function's message.
Result<void> validate_settings(const Settings& settings);

// Options a page passes with "plugin:updater|check".
struct CheckOptions {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;  // platform key replacing the OS name and the look-up
  bool allow_downgrades = false;
};

// What a check that offers an update keeps for download and install.
struct UpdateRecord {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // publication time, RFC 3339
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_json;
  Headers headers;  // configured plus the page's check headers
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::string product_name;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> app_args;
};

// The object the page receives from a check: rid, currentVersion, version, date, body,
// rawJson.
nlohmann::json metadata_json(const UpdateRecord& record, std::uint64_t rid);

// Options a page passes with "plugin:updater|download".
struct DownloadOptions {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
};

// Raw memory for package-sized buffers. Large blocks are mapped straight from the kernel and
// handed back to it when the package is dropped, instead of staying in the heap. (Asking for
// huge pages made filling them stall on memory compaction for up to a second on a busy
// machine, so plain pages it is.)
void* allocate_package_memory(std::size_t bytes);
void free_package_memory(void* memory, std::size_t bytes) noexcept;

template <typename T>
struct PackageAllocator {
  using value_type = T;
  PackageAllocator() = default;
  template <typename U>
  PackageAllocator(const PackageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_package_memory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_package_memory(p, n * sizeof(T)); }
  // Growing the buffer leaves the new bytes unset: the transfer writes each byte once,
  // instead of zeroing it first.
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
  template <typename U>
  bool operator==(const PackageAllocator<U>&) const noexcept {
    return true;
  }
};

using PackageBytes = std::vector<std::uint8_t, PackageAllocator<std::uint8_t>>;

// A package whose signature has been verified; only download() makes one. Copies share one
// mark, so that the bytes of one download are installed at most once however often, and from
// however many threads, a page asks.
struct DownloadedBytes {
  PackageBytes bytes;
  std::shared_ptr<std::atomic<bool>> spent = std::make_shared<std::atomic<bool>>(false);
};

// Receives the progress channel's messages in order: {"event":"Started","data":
// {"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}} per chunk,
// {"event":"Finished"}.
using ProgressFn = std::function<void(const nlohmann::json& message)>;

enum class InstallerType { Nsis, Msi };

// The program start that hands this copy over to an installer.
struct InstallerLaunch {
  InstallerType type = InstallerType::Nsis;
  std::string program;              // the installer file, or msiexec for MSI packages
  std::vector<std::string> params;  // joined by single spaces when started
  std::filesystem::path package;    // the installer file written to the temporary folder
};

// The points where installing touches the platform or ends the process. Defaults are the
// platform's; tests replace them to watch the whole sequence.
struct InstallHooks {
  // Asked before anything is written: can this platform start an installer at all?
  std::function<Result<void>()> platform_support;
  // The cleanup the platform runs when the application quits normally.
  std::function<void()> pre_exit_cleanup;
  // Starts the installer; its outcome is not examined.
  std::function<void(const InstallerLaunch&)> start_installer;
  // Ends the process at once with exit code 0.
  std::function<void()> exit_process;
  // Where the temporary update folder is made (default: the system's temporary directory).
  std::filesystem::path temp_root;

  // Linux packages.
  // The AppImage file this copy runs from (the AppImage runtime names it in $APPIMAGE);
  // empty when it was not started from one.
  std::filesystem::path appimage;
  // The program file a system package installs, started again after the package tool ran.
  std::filesystem::path installed_program;
  // Runs a command as the administrator behind the system's authorisation prompt (pkexec)
  // and returns its exit status.
  std::function<Result<int>(const std::vector<std::string>& argv)> run_authorized;
  // Starts `program` with `args` in place of this process; returns only on failure (or when
  // a test's hook returns).
  std::function<Result<void>(const std::filesystem::path& program,
                             const std::vector<std::string>& args)>
      restart;
};

InstallHooks platform_install_hooks();

class Updater {
 public:
  explicit Updater(Settings settings, InstallHooks hooks = platform_install_hooks());

  // Nothing when no update is offered; the record to keep otherwise.
  Result<std::optional<UpdateRecord>> check(const CheckOptions& options) const;

  // Downloads the record's package, reporting progress, and verifies its signature. Nothing
  // is written to disk.
  Result<DownloadedBytes> download(const UpdateRecord& record, const DownloadOptions& options,
                                   const ProgressFn& on_event) const;

  // Installs the package by its kind and ends this copy. A Windows installer is written to a
  // new temporary folder and started; an AppImage replaces the running AppImage file (written
  // beside it, read back, renamed over it) and is started in place of this process; a Debian
  // package goes to the system's package tool behind the authorisation prompt, and the
  // installed program is started again. Returns only on failure (or when a test's hooks
  // return); a failure before the new copy is in place changes nothing.
  Result<void> install(const UpdateRecord& record, const DownloadedBytes& package) const;

  Result<void> download_and_install(const UpdateRecord& record, const DownloadOptions& options,
                                    const ProgressFn& on_event) const;

  const Settings& settings() const { return m_settings; }

 private:
  Result<void> install_windows_installer(const UpdateRecord& record,
                                         std::span<const std::uint8_t> bytes) const;
  Result<void> install_appimage(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                bool& changed) const;
  Result<void> install_deb(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                           bool& changed) const;

  Settings m_settings;
  InstallHooks m_hooks;
};

}  // namespace ruvo::updater
