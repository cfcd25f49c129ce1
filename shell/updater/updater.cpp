/*
 * Runs the updater's three phases. check asks each configured endpoint in turn for a release
 * manifest and turns an offered release into an UpdateRecord; download fetches the package over
 * HTTPS and verifies its minisign signature; install picks an installation route from the
 * package's own bytes. The record carries the headers, proxy, timeout, install mode and arguments
 * that later phases need, so download reads the settings only for the public key, CA file and size
 * cap. Installation goes through InstallHooks, filled from the platform defaults where the caller
 * left them empty, and each successful route ends by calling exit_process.
 */
#include "updater.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "http.hpp"
#include "minisign.hpp"
#include "package.hpp"
#include "progress.hpp"
#include "release.hpp"
#include "version.hpp"

#ifndef RUVO_UPDATER_VERSION
// Build-time values; without them the User-Agent reports version 0.0.0 and the installer kind is
// Unknown.
#define RUVO_UPDATER_VERSION "0.0.0"
#endif
#ifndef RUVO_INSTALLER_KIND
#define RUVO_INSTALLER_KIND ""
#endif

namespace ruvo::updater {
namespace fs = std::filesystem;
namespace {

// 16 MiB: a body that would grow past this fails that endpoint's request, and the next endpoint is
// tried.
constexpr std::size_t k_max_manifest_bytes = 16 * 1024 * 1024;
constexpr char k_user_agent[] = "ruvo-updater/" RUVO_UPDATER_VERSION;

// ASCII case-insensitive comparison, used for header names.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The header set of one request: the given headers, Accept when none was given, and our
// User-Agent in place of any other.
Headers request_headers(const Headers& base, const Headers& extra, const char* accept) {
  // Base headers come before extra ones, each in its own order. For example base {Accept:
  // text/plain, user-agent: x} gives Accept: text/plain followed by our User-Agent, with no second
  // Accept added.
  Headers out;
  for (const auto* list : {&base, &extra}) {
    for (const auto& header : *list) {
      if (!iequals(header.first, "user-agent")) out.push_back(header);
    }
  }
  bool has_accept =
      std::any_of(out.begin(), out.end(), [](const auto& h) { return iequals(h.first, "accept"); });
  if (!has_accept) out.emplace_back("Accept", accept);
  out.emplace_back("User-Agent", k_user_agent);
  return out;
}

// Stops at the first header validate_header rejects and returns that error.
Result<void> validate_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (auto r = validate_header(name, value); !r) return r;
  }
  return {};
}

// A non-empty hook folder is used as given; otherwise the system's temporary directory.
Result<fs::path> temp_root(const InstallHooks& hooks) {
  if (!hooks.temp_root.empty()) return hooks.temp_root;
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  if (ec) return Error{"failed to find the temporary directory: " + ec.message()};
  return root;
}

// The stream is closed before its state is checked, so a failure while flushing the last bytes is
// reported too.
Result<void> write_package_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Error{"failed to write " + file.string()};
  return {};
}

// An unset variable gives none, which differs from a variable set to an empty string.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// Any other text, including the empty default, gives Unknown.
InstallerKind packaged_installer_kind() {
  std::string_view kind = RUVO_INSTALLER_KIND;
  if (kind == "msi") return InstallerKind::Msi;
  if (kind == "nsis") return InstallerKind::Nsis;
  if (kind == "deb") return InstallerKind::Deb;
  if (kind == "rpm") return InstallerKind::Rpm;
  if (kind == "appimage") return InstallerKind::AppImage;
  if (kind == "app") return InstallerKind::App;
  return InstallerKind::Unknown;
}

std::string host_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string host_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

namespace {

// The scheme of an absolute URL, lower-cased: the letters, digits, "+", "-" and "." before the
// first ":", starting with a letter. Read by hand because this runs at every start, and the
// HTTP library's URL parser would load that library on the way to the first window; the rest
// of the URL is parsed when an update check uses it.
Result<std::string> url_scheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  bool valid = colon != std::string::npos && colon > 0 &&
               std::isalpha(static_cast<unsigned char>(url[0])) != 0;
  std::string scheme;
  for (std::size_t i = 0; valid && i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    valid = std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
    scheme += static_cast<char>(std::tolower(c));
  }
  if (!valid) {
    return Error{"the updater endpoint is not an absolute URL: " + url};
  }
  return scheme;
}

}  // namespace

// An empty endpoint list passes here. The first endpoint that fails ends the loop, so only its
// message is returned.
Result<void> validate_settings(const Settings& settings) {
  for (const auto& endpoint : settings.endpoints) {
    auto scheme = url_scheme(endpoint);
    if (!scheme) return Error{scheme.error()};
    if (scheme.value() != "https") {
      return Error{"The configured updater endpoint must use a secure protocol like `https`."};
    }
  }
  return {};
}

// A missing date or notes becomes JSON null rather than being left out, so the object always has
// all six keys.
nlohmann::json metadata_json(const UpdateRecord& record, std::uint64_t rid) {
  nlohmann::json out;
  out["rid"] = rid;
  out["currentVersion"] = record.current_version;
  out["version"] = record.version;
  out["date"] = record.date ? nlohmann::json(*record.date) : nlohmann::json(nullptr);
  out["body"] = record.notes ? nlohmann::json(*record.notes) : nlohmann::json(nullptr);
  out["rawJson"] = record.raw_json;
  return out;
}

// Each hook the caller left empty is taken from the platform's defaults, so a caller can replace
// just one of them.
Updater::Updater(Settings settings, InstallHooks hooks)
    : m_settings(std::move(settings)), m_hooks(std::move(hooks)) {
  InstallHooks defaults = platform_install_hooks();
  if (!m_hooks.platform_support) m_hooks.platform_support = defaults.platform_support;
  if (!m_hooks.pre_exit_cleanup) m_hooks.pre_exit_cleanup = defaults.pre_exit_cleanup;
  if (!m_hooks.start_installer) m_hooks.start_installer = defaults.start_installer;
  if (!m_hooks.exit_process) m_hooks.exit_process = defaults.exit_process;
  // The files to replace are never guessed: they come with the hooks or not at all.
  if (!m_hooks.run_authorized) m_hooks.run_authorized = defaults.run_authorized;
  if (!m_hooks.restart) m_hooks.restart = defaults.restart;
}

Result<std::optional<UpdateRecord>> Updater::check(const CheckOptions& options) const {
  const Settings& s = m_settings;
  // Everything checkable is refused before any request: the headers, the proxy URL, an empty
  // endpoint list, an unreadable /proc/self/exe and an unparsable current version.
  if (auto r = validate_headers(options.headers); !r) return Error{r.error()};
  if (options.proxy) {
    if (auto r = parse_url(*options.proxy); !r) return Error{r.error()};
  }
  if (s.endpoints.empty()) {
    return Error{"Updater does not have any endpoints set."};
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.parent_path().empty()) {
    return Error{"Failed to determine updater package extract path."};
  }
  auto current = parse_version(s.current_version);
  if (!current) return Error{current.error()};

  // Settings headers come before the call's own; this combined list is what the record keeps for
  // the download.
  Headers checked_headers = s.headers;
  checked_headers.insert(checked_headers.end(), options.headers.begin(), options.headers.end());
  Headers headers = request_headers(checked_headers, {}, "application/json");
  std::string encoded = encode_version(s.current_version);
  // The OS name serves as the target only in the URL; find_package below receives options.target
  // itself, so a defaulted target still goes through the platform-key fallback.
  std::string target = options.target.value_or(s.os);

  // Holds the last transport or manifest error; a non-2xx status skips the endpoint without
  // touching it, and a successful read clears it.
  std::optional<Error> remembered;
  std::optional<nlohmann::json> manifest_json;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : s.endpoints) {
    std::string url =
        fill_endpoint(endpoint, encoded, target, s.arch, bundle_type_name(s.installer_kind));
    // A template that fills into an invalid URL ends the whole check instead of moving to the next
    // endpoint.
    if (auto r = parse_url(url); !r) return Error{r.error()};

    HttpRequest request{url, headers, options.timeout_ms, options.proxy, s.ca_file};
    long status = 0;
    std::string body;
    auto sent = http_get(
        request,
        [&](const HttpHead& head) -> Result<void> {
          status = head.status;
          return {};
        },
        [&](std::span<const std::uint8_t> chunk) -> Result<void> {
          // A manifest is small; a server streaming without end must not fill the memory.
          if (body.size() + chunk.size() > k_max_manifest_bytes) {
            return Error{"the release manifest is too large"};
          }
          body.append(chunk.begin(), chunk.end());
          return {};
        });
    if (!sent) {
      remembered = Error{sent.error()};
      continue;
    }
    // 204 means no update, and no later endpoint is asked.
    if (status == 204) {
      return std::optional<UpdateRecord>();
    }
    if (status < 200 || status > 299) {
      continue;
    }
    nlohmann::json json;
    try {
      // Unlike a manifest with missing fields, a body that is not JSON at all ends the check at
      // once.
      json = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return Error{std::string("error decoding response body: ") + e.what()};
    }
    auto read = read_manifest(json);
    if (!read) {
      remembered = Error{read.error()};
      continue;
    }
    remembered.reset();
    manifest_json = std::move(json);
    manifest = std::move(read).value();
    break;
  }
  // If endpoint A fails to connect and endpoint B answers 500, A's error is returned; only when
  // every endpoint gave a non-2xx status does the generic message below apply.
  if (remembered) return *remembered;
  if (!manifest) return Error{"Could not fetch a valid release JSON from the remote"};

  // The platform look-up runs even when nothing will be offered, so a manifest without an entry
  // for this copy is an error rather than a quiet "no update".
  bool offered = should_offer(manifest->version, current.value(), options.allow_downgrades);
  auto package = find_package(*manifest, options.target, s.os, s.arch, s.installer_kind);
  if (!package) return Error{package.error()};
  if (!offered) return std::optional<UpdateRecord>();

  UpdateRecord record;
  record.current_version = s.current_version;
  record.version = manifest->version.text();
  if (manifest->pub_date) {
    auto date = format_rfc3339(*manifest->pub_date);
    if (!date) return Error{date.error()};
    record.date = date.value();
  }
  record.notes = manifest->notes;
  record.download_url = package.value().url;
  record.signature = package.value().signature;
  // manifest_json is set together with manifest, so it holds a value whenever this line is
  // reached.
  record.raw_json = std::move(*manifest_json);
  record.headers = std::move(checked_headers);
  record.timeout_ms = options.timeout_ms;
  record.proxy = options.proxy;
  record.product_name = s.product_name;
  record.install_mode = s.install_mode;
  record.installer_args = s.installer_args;
  record.app_args = s.app_args;
  return std::optional<UpdateRecord>(std::move(record));
}

Result<DownloadedBytes> Updater::download(const UpdateRecord& record,
                                          const DownloadOptions& options,
                                          const ProgressFn& on_event) const {
  if (auto r = validate_headers(options.headers); !r) return Error{r.error()};
  auto scheme = parse_url(record.download_url);
  if (!scheme) return Error{scheme.error()};
  // Checked here because this URL comes from the manifest, while validate_settings only checked
  // the endpoints.
  if (scheme.value() != "https") {
    return Error{"The update package address must use https: " + record.download_url};
  }
  HttpRequest request{record.download_url,
                      request_headers(record.headers, options.headers, "application/octet-stream"),
                      options.timeout_ms, record.proxy, m_settings.ca_file};
  auto emit = [&](const nlohmann::json& message) {
    if (on_event) on_event(message);
  };
  auto emit_progress = [&](std::uint64_t bytes) {
    emit({{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}});
  };
  // Example: with a cap of 100 bytes, an announced length of 150 fails before any body arrives;
  // without a length, the chunk that would bring the total to 101 fails.
  const std::uint64_t cap = m_settings.max_package_bytes;
  auto too_large = [cap](std::uint64_t bytes) {
    return Error{"The update package is too large: " + std::to_string(bytes) +
                 " bytes, more than the " + std::to_string(cap) + " bytes an update may have"};
  };
  DownloadedBytes package;
  std::optional<std::uint64_t> total;
  std::optional<ProgressCoalescer> progress;
  auto sent = http_get(
      request,
      [&](const HttpHead& head) -> Result<void> {
        if (head.status < 200 || head.status > 299) {
          return Error{"Download request failed with status: " + status_text(head.status)};
        }
        if (head.content_length) total = parse_content_length(*head.content_length);
        if (total && *total > cap) return too_large(*total);
        // Sized once from the announced length, so that every byte is written once.
        if (total) package.bytes.reserve(*total);
        return {};
      },
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        if (package.bytes.size() + chunk.size() > cap) {
          return too_large(package.bytes.size() + chunk.size());
        }
        // Started goes out with the first chunk, so an empty body produces only Finished;
        // contentLength is null when no usable length was announced.
        if (!progress) {
          progress.emplace(total);
          emit({{"event", "Started"},
                {"data", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}}}});
        }
        std::size_t at = package.bytes.size();
        package.bytes.resize(at + chunk.size());  // leaves the bytes unset
        std::memcpy(package.bytes.data() + at, chunk.data(), chunk.size());
        // The coalescer decides when enough has arrived to report; what it holds back is reported
        // by finish() below.
        if (auto bytes = progress->add(chunk.size(), ProgressCoalescer::Clock::now())) {
          emit_progress(*bytes);
        }
        return {};
      });
  if (!sent) return Error{sent.error()};
  if (progress) {
    if (auto bytes = progress->finish()) emit_progress(*bytes);
  }
  // Sent before the signature check, so a listener can see Finished and still get a verification
  // error.
  emit({{"event", "Finished"}});

  if (auto verified = verify_package(m_settings.pubkey, record.signature, package.bytes);
      !verified) {
    return Error{verified.error()};
  }
  return package;
}

Result<void> Updater::install(const UpdateRecord& record, const DownloadedBytes& package) const {
  // The route follows the package's contents, not the build's installer kind; unrecognised bytes
  // are refused before the spent flag is touched.
  PackageKind kind = recognize_package(package.bytes);
  if (kind == PackageKind::Other) {
    return Error{"invalid updater binary format"};
  }
  // exchange makes the claim atomic: of two installs of the same bytes at once, only the first
  // finds false.
  if (package.spent->exchange(true)) {
    return Error{"This update has already been installed or is being installed."};
  }
  bool changed = false;
  Result<void> done;
  switch (kind) {
    case PackageKind::AppImage:
      done = install_appimage(record, package.bytes, changed);
      break;
    case PackageKind::Deb:
      done = install_deb(record, package.bytes, changed);
      break;
    // Every recognised kind other than AppImage and Deb takes the Windows installer route.
    default:
      done = install_windows_installer(record, package.bytes);
      break;
  }
  // A failure that changed nothing leaves the bytes as good as new: the page may try again.
  if (!done && !changed) package.spent->store(false);
  return done;
}

Result<void> Updater::install_windows_installer(const UpdateRecord& record,
                                                std::span<const std::uint8_t> bytes) const {
  // Asked before anything is written, so that a platform that cannot start the installer
  // leaves no trace.
  if (auto r = m_hooks.platform_support(); !r) return r;
  auto root = temp_root(m_hooks);
  if (!root) return Error{root.error()};
  // build_launch receives SYSTEMROOT, which may be unset.
  auto prepared = prepare_installer(bytes, root.value(), record.product_name, record.version);
  if (!prepared) return Error{prepared.error()};
  InstallerLaunch launch = build_launch(prepared.value(), record.install_mode, record.app_args,
                                        record.installer_args, environment("SYSTEMROOT"));
  // Cleanup runs before the installer starts and the process exits right after, so this function
  // returns only if exit_process returns.
  m_hooks.pre_exit_cleanup();
  m_hooks.start_installer(launch);
  m_hooks.exit_process();
  return {};
}

Result<void> Updater::install_appimage(const UpdateRecord& record,
                                       std::span<const std::uint8_t> bytes, bool& changed) const {
  // Without the AppImage path or a restart hook nothing is touched and changed stays false, so the
  // same package can be installed again.
  if (m_hooks.appimage.empty() || !m_hooks.restart) {
    return Error{
        "This copy was not started from an AppImage, so an AppImage update cannot "
        "replace it. Nothing was changed."};
  }
  if (auto replaced = replace_file(m_hooks.appimage, bytes); !replaced) {
    return Error{replaced.error() + ". Nothing was changed."};
  }
  // From here a failure leaves the package spent, since the file on disk already holds the new
  // version.
  changed = true;
  m_hooks.pre_exit_cleanup();
  if (auto restarted = m_hooks.restart(m_hooks.appimage, record.app_args); !restarted) {
    return Error{"The update was installed, but the new version could not be started: " +
                 restarted.error()};
  }
  m_hooks.exit_process();
  return {};
}

Result<void> Updater::install_deb(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  bool& changed) const {
  if (m_hooks.installed_program.empty() || !m_hooks.run_authorized || !m_hooks.restart) {
    return Error{"This system cannot install Debian packages. Nothing was changed."};
  }
  auto root = temp_root(m_hooks);
  if (!root) return Error{root.error()};
  auto folder = make_update_folder(root.value(), record.product_name, record.version);
  if (!folder) return Error{folder.error()};
  fs::path file = folder.value() / (record.product_name + "-" + record.version + ".deb");
  // Given an initial value only; both branches below overwrite it.
  Result<int> status = Error{""};
  if (auto written = write_package_file(file, bytes); !written) {
    status = Error{written.error()};
  } else {
    // The package tool, not dpkg alone: it brings in the dependencies the new version
    // declares, and refuses before changing anything when it cannot.
    status = m_hooks.run_authorized({"/usr/bin/apt-get", "install", "--yes", "--allow-downgrades",
                                     "--no-install-recommends", file.string()});
  }
  std::error_code ignored;
  // The folder and its package are removed whatever the tool's outcome.
  fs::remove_all(folder.value(), ignored);
  // Covers both a failed write and a tool that could not be run at all.
  if (!status) return Error{status.error() + ". Nothing was changed."};
  // pkexec's own statuses: the prompt was dismissed (126) or the user may not do this (127).
  if (status.value() == 126 || status.value() == 127) {
    return Error{"The installation was not authorised. Nothing was changed."};
  }
  if (status.value() != 0) {
    return Error{"The system's package tool could not install the update (status " +
                 std::to_string(status.value()) + "). Nothing was changed."};
  }
  // Only a zero status from the package tool marks the system as changed.
  changed = true;
  m_hooks.pre_exit_cleanup();
  if (auto restarted = m_hooks.restart(m_hooks.installed_program, record.app_args); !restarted) {
    return Error{"The update was installed, but the new version could not be started: " +
                 restarted.error()};
  }
  m_hooks.exit_process();
  return {};
}

Result<void> Updater::download_and_install(const UpdateRecord& record,
                                           const DownloadOptions& options,
                                           const ProgressFn& on_event) const {
  auto package = download(record, options, on_event);
  if (!package) return Error{package.error()};
  return install(record, package.value());
}

}  // namespace ruvo::updater
