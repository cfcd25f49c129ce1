/*
 * Turns an update package into an installer that can be started, and replaces files in place.
 * recognize_package tells the format from the first bytes. prepare_installer accepts only the
 * Windows formats: it makes a private, randomly named folder, then either unpacks a ZIP there and
 * picks its installer or writes the single installer file. build_launch turns the prepared
 * installer into a program and parameter list for NSIS or msiexec, escaping the application's
 * arguments for each. replace_file writes new bytes beside a target, checks them by reading them
 * back, and renames them over the target.
 */
#include "package.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace ruvo::updater {
namespace fs = std::filesystem;
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The stream state is checked after close, so a failed final flush is reported as well as a
  // failed open or write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
  }
  if (!out) {
    return Error{"failed to write " + path.string() + ": " + std::strerror(errno)};
  }
  return {};
}

// A ZIP entry name that stays inside the extraction folder.
bool safe_entry_name(std::string_view name) {
  // Names are split on both slash and backslash, so Windows-style entries are checked too:
  // "a/../b" is rejected at its ".." part. The loop also runs when start equals the size, so the
  // empty part after a trailing separator is visited. A colon is refused only in the first part,
  // so "C:x" fails while "a/b:c" passes.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    if (first && part.find(':') != std::string_view::npos) return false;  // a drive letter
    first = false;
    start = end + 1;
  }
  return true;
}

std::string zip_message(zip_error_t* error) {
  std::string message = zip_error_strerror(error);
  zip_error_fini(error);
  return message;
}

}  // namespace

PackageKind recognize_package(std::span<const std::uint8_t> bytes) {
  // ZIP is tried first, in any of its signature forms, then the other formats in turn; anything
  // unmatched is Other.
  if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
      starts_with(bytes, {'P', 'K', 7, 8}) ||
      starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4})) {
    return PackageKind::Zip;
  }
  if (starts_with(bytes, {'M', 'Z'})) {
    return PackageKind::Executable;
  }
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PackageKind::CompoundFile;
  }
  // An AppImage is an ELF program with "AI" and its format (1 or 2) in the ELF header's
  // padding, at offset 8.
  if (starts_with(bytes, {0x7F, 'E', 'L', 'F'}) && bytes.size() >= 16 && bytes[8] == 'A' &&
      bytes[9] == 'I' && (bytes[10] == 1 || bytes[10] == 2)) {
    return PackageKind::AppImage;
  }
  // A Debian package is an ar archive whose first member is "debian-binary".
  static constexpr std::string_view k_deb = "!<arch>\ndebian-binary";
  if (bytes.size() >= k_deb.size() &&
      std::equal(k_deb.begin(), k_deb.end(), bytes.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return PackageKind::Deb;
  }
  return PackageKind::Other;
}

Result<fs::path> make_update_folder(const fs::path& root, std::string_view product,
                                    std::string_view version) {
  // Six characters come from the 62 letters and digits, since sizeof minus one leaves out the
  // terminating zero. For example, product "app" and version "1.2" give "app-1.2-updater-" plus
  // six characters.
  static const char k_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (sodium_init() < 0) {
    return Error{"the cryptography library could not be initialised"};
  }
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = std::string(product) + "-" + std::string(version) + "-updater-";
    for (int i = 0; i < 6; ++i) {
      name += k_chars[randombytes_uniform(sizeof k_chars - 1)];
    }
    fs::path folder = root / name;
    // create_directory returns false with no error when the name already exists, and that leads to
    // a new random name; after 16 collisions the call gives up. A new folder is made owner-only.
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      return folder;
    }
    if (ec) {
      return Error{"failed to create " + folder.string() + ": " + ec.message()};
    }
  }
  return Error{"failed to create a temporary update folder in " + root.string()};
}

Result<void> extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // Flag 0 means libzip does not take ownership of the bytes, so the span must stay valid until
  // the archive is discarded. If opening fails, the source is still ours and is freed here; once
  // opening succeeds, the archive owns it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    return Error{zip_message(&error)};
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    return Error{zip_message(&error)};
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, zip_discard);

  zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<char> buffer(64 * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, i, 0, &stat) != 0) {
      return Error{zip_strerror(archive)};
    }
    std::string name = stat.name;
    // Names are checked before backslashes become slashes. safe_entry_name also rejects empty
    // names, so name.back() below always has a character.
    if (!safe_entry_name(name)) {
      return Error{"the archive entry " + name + " would be written outside the update folder"};
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path target = folder / name;
    std::error_code ec;
    // A name ending in '/' is a directory entry, so only the folder is created.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return Error{"failed to create " + target.string() + ": " + ec.message()};
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Error{"failed to create " + target.parent_path().string() + ": " + ec.message()};

    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive, i, 0),
                                                             zip_fclose);
    if (!entry) {
      return Error{zip_strerror(archive)};
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      return Error{"failed to write " + target.string() + ": " + std::strerror(errno)};
    }
    // The 64 KiB buffer is reused for every entry; zip_fread returns 0 at the end and a negative
    // value on error.
    while (true) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) {
        return Error{zip_file_strerror(entry.get())};
      }
      if (n == 0) break;
      out.write(buffer.data(), n);
    }
    out.close();
    if (!out) {
      return Error{"failed to write " + target.string() + ": " + std::strerror(errno)};
    }
  }
  return {};
}

Result<PreparedInstaller> find_installer(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // Only regular files directly in the folder are considered; installers in subfolders are not
  // found.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) {
      entries.push_back(entry.path());
    }
  }
  if (ec) {
    return Error{"failed to list " + folder.string() + ": " + ec.message()};
  }
  // Sorting makes the choice independent of directory order: the first sorted path with a .exe or
  // .msi extension, in any letter case, wins.
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    std::string ext = lower(path.extension().string());
    if (ext == ".exe") return PreparedInstaller{InstallerType::Nsis, path};
    if (ext == ".msi") return PreparedInstaller{InstallerType::Msi, path};
  }
  return Error{"binary for the current target not found in the archive"};
}

Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> bytes,
                                            const fs::path& root, std::string_view product,
                                            std::string_view version) {
  PackageKind kind = recognize_package(bytes);
  // AppImage and Debian packages, like unknown data, get a format error here before any folder is
  // made.
  if (kind != PackageKind::Zip && kind != PackageKind::Executable &&
      kind != PackageKind::CompoundFile) {
    return Error{"invalid updater binary format"};
  }
  auto folder = make_update_folder(root, product, version);
  if (!folder) return Error{folder.error()};
  if (kind == PackageKind::Zip) {
    if (auto r = extract_zip(bytes, folder.value()); !r) return Error{r.error()};
    return find_installer(folder.value());
  }
  bool exe = kind == PackageKind::Executable;
  // A lone installer is named after the product and version, for example "app-1.2-installer.exe"
  // for an executable.
  fs::path file = folder.value() / (std::string(product) + "-" + std::string(version) +
                                    "-installer" + (exe ? ".exe" : ".msi"));
  if (auto r = write_file(file, bytes); !r) return Error{r.error()};
  return PreparedInstaller{exe ? InstallerType::Nsis : InstallerType::Msi, file};
}

std::string escape_nsis_argument(std::string_view arg) {
  // The argument is quoted when it is empty or holds a space, tab or slash. Backslashes are
  // counted and held back until the next character decides how many to write: a\"b becomes a\\\"b,
  // three backslashes and then the quote.
  bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, then the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Inside quotes, trailing backslashes would escape the closing quote: double them.
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) out += '"';
  return out;
}

std::string escape_msi_argument(std::string_view arg) {
  // An empty argument becomes four quote characters, and an argument with no space or quote is
  // passed unchanged.
  if (arg.empty()) {
    return "\"\"\"\"";
  }
  if (arg.find_first_of(" \"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string escaped;
  for (char c : arg) {
    // Each quote becomes four quote characters; the result is then wrapped in doubled quotes.
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  std::size_t eq = escaped.find('=');
  // An argument that starts with '-' and contains '=' keeps its name and '=' bare and wraps only
  // the value: -x=a b becomes -x=""a b"".
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_parameters(InstallMode mode, const std::vector<std::string>& app_args,
                                         const std::vector<std::string>& installer_args) {
  std::vector<std::string> params;
  // BasicUi adds no mode switch; Quiet and Passive each add their own switch plus /R, ahead of the
  // fixed /UPDATE and /ARGS.
  switch (mode) {
    case InstallMode::BasicUi:
      break;
    case InstallMode::Quiet:
      params = {"/S", "/R"};
      break;
    case InstallMode::Passive:
      params = {"/P", "/R"};
      break;
  }
  params.push_back("/UPDATE");
  params.push_back("/ARGS");
  // Application arguments follow /ARGS as one escaped parameter each; installer arguments are
  // appended after them unescaped.
  for (const auto& arg : app_args) params.push_back(escape_nsis_argument(arg));
  params.insert(params.end(), installer_args.begin(), installer_args.end());
  return params;
}

std::vector<std::string> msi_parameters(const std::string& package_path, InstallMode mode,
                                        const std::vector<std::string>& app_args,
                                        const std::vector<std::string>& installer_args) {
  // The parameters are joined by spaces, so a path with spaces (a user name in the temporary
  // folder's path) must be quoted to stay one argument.
  std::string path = package_path.find_first_of(" \t") == std::string::npos
                         ? package_path
                         : "\"" + package_path + "\"";
  std::vector<std::string> params = {"/i", path};
  switch (mode) {
    case InstallMode::BasicUi:
      params.push_back("/qb+");
      break;
    case InstallMode::Quiet:
      params.push_back("/quiet");
      break;
    case InstallMode::Passive:
      params.push_back("/passive");
      break;
  }
  // Installer arguments go before the AUTOLAUNCHAPP and LAUNCHAPPARGS properties, which always end
  // the list.
  params.push_back("/promptrestart");
  params.insert(params.end(), installer_args.begin(), installer_args.end());
  params.push_back("AUTOLAUNCHAPP=True");
  std::string joined;
  // Application arguments are escaped, joined by single spaces and wrapped together in one quoted
  // LAUNCHAPPARGS value.
  for (const auto& arg : app_args) {
    if (!joined.empty()) joined += ' ';
    joined += escape_msi_argument(arg);
  }
  params.push_back("LAUNCHAPPARGS=\"" + joined + "\"");
  return params;
}

std::string msiexec_program(const std::optional<std::string>& system_root) {
  if (!system_root) {
    return "msiexec.exe";
  }
  return *system_root + "\\System32\\msiexec.exe";
}

InstallerLaunch build_launch(const PreparedInstaller& installer, InstallMode mode,
                             const std::vector<std::string>& app_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root) {
  InstallerLaunch launch;
  launch.type = installer.type;
  launch.package = installer.file;
  // An NSIS installer is run as the program itself; an MSI package is run through msiexec with its
  // path as a parameter.
  if (installer.type == InstallerType::Nsis) {
    launch.program = installer.file.string();
    launch.params = nsis_parameters(mode, app_args, installer_args);
  } else {
    launch.program = msiexec_program(system_root);
    launch.params = msi_parameters(installer.file.string(), mode, app_args, installer_args);
  }
  return launch;
}

}  // namespace ruvo::updater

namespace ruvo::updater {
namespace {

std::string system_message(const std::string& what, const fs::path& path) {
  // errno is read at call time, so this must run before any other call that could change errno.
  return what + " " + path.string() + ": " + std::strerror(errno);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A short write continues where it stopped and EINTR retries; a zero-byte write counts as
    // failure so that the loop cannot spin.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// True when the file behind fd holds exactly `bytes`: what the disk gives back is what was
// verified, not only what was handed to the kernel.
bool reads_back_as(int fd, std::span<const std::uint8_t> bytes) {
  // Reads with pread from offset 0 in 1 MiB pieces, apart from the write position. A read error, a
  // differing piece or a file longer than bytes fails; end of file passes only when exactly
  // bytes.size() bytes were read.
  std::vector<std::uint8_t> buffer(1 << 20);
  off_t offset = 0;
  while (true) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return static_cast<std::size_t>(offset) == bytes.size();
    if (static_cast<std::size_t>(offset) + static_cast<std::size_t>(n) > bytes.size() ||
        std::memcmp(buffer.data(), bytes.data() + offset, static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    offset += n;
  }
}

}  // namespace

Result<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  struct stat old {};
  // The target must exist and be a regular file, and its mode is reused for the replacement.
  if (::stat(target.c_str(), &old) != 0) return Error{system_message("cannot read", target)};
  if (!S_ISREG(old.st_mode)) return Error{target.string() + " is not a regular file"};
  fs::path folder = target.parent_path();
  // The temporary file is hidden and sits in the target's own folder, so the rename stays within
  // one file system and replaces the target in one step. O_CLOEXEC keeps its descriptor out of any
  // program this process later executes.
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error{system_message("cannot write beside", target)};
  fs::path temp = pattern;
  auto fail = [&](const std::string& message) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return Error{message};
  };
  // The steps run in order: write, copy the permission bits (including setuid, setgid and sticky),
  // flush, then read back. Only a file that passes all four is renamed into place, and each
  // failure removes the temporary file.
  if (!write_all(fd, bytes)) return fail(system_message("cannot write", temp));
  if (::fchmod(fd, old.st_mode & 07777) != 0)
    return fail(system_message("cannot set the permissions of", temp));
  if (::fsync(fd) != 0) return fail(system_message("cannot flush", temp));
  if (!reads_back_as(fd, bytes))
    return fail(temp.string() + " does not read back as the verified package");
  // A failing close can report a delayed write error, so it is treated as a write failure.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return Error{system_message("cannot write", temp)};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // The message is built before unlink, which could overwrite errno.
    std::string message = system_message("cannot replace", target);
    ::unlink(temp.c_str());
    return Error{message};
  }
  // The rename itself is only durable once the folder is flushed; the file is in place either way.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace ruvo::updater
