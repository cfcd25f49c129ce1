/*
 * Gives confined file operations on one project folder: reading, previewing, listing, writing,
 * removing and walking files. Every lookup below the folder goes through `Folder::open_at` or,
 * inside the walk, `scoped_open`, which resolve paths with openat2 against the folder's descriptor
 * so the kernel refuses any route out. Kernel errors become `FsError` values through `from_errno`,
 * so each public function returns either its result or a kind plus a user-facing sentence. Writes
 * go through a random temporary file beside the target and a rename, and missing parent folders
 * are created one level at a time.
 */
#include "workspace/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ruvo::server::workspace {
namespace {

// Calls openat2 through syscall(2) directly and returns its raw result, -1 with errno set on
// failure. O_CLOEXEC is always added, so no descriptor leaks into child processes.
long sys_openat2(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags) | O_CLOEXEC;
  // The kernel refuses a mode without O_CREAT/O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  return syscall(SYS_openat2, dirfd, path, &how, sizeof(how));
}

// Resolve flags for every confined lookup: RESOLVE_BENEATH refuses absolute paths, ".." and links
// that resolve outside the starting directory; RESOLVE_NO_MAGICLINKS refuses /proc-style magic
// links.
constexpr std::uint64_t k_beneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// A scoped lookup also fails (EXDEV or EAGAIN) when any rename on the machine raced with it,
// not only when the path leads out. A path that really leads out fails every time, so a few
// tries tell the two apart without ever accepting an escape.
long scoped_open(int dirfd, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  long fd = -1;
  // The result and errno of the last attempt are returned unchanged, so after eight racing
  // failures the caller still sees EXDEV or EAGAIN and reports Outside.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fd = sys_openat2(dirfd, path, flags, mode, resolve);
    if (fd >= 0 || (errno != EXDEV && errno != EAGAIN)) {
      break;
    }
  }
  return fd;
}

// Maps an errno to a kind and a Spanish message naming `rel`; an empty `rel` is shown as ".", the
// folder itself.
FsError from_errno(int err, std::string_view rel) {
  std::string shown = rel.empty() ? std::string(".") : std::string(rel);
  switch (err) {
    case EXDEV:
    case EAGAIN:
    case ELOOP:
      return {FsErrorKind::Outside,
              "La ruta " + shown + " lleva fuera de la carpeta del proyecto."};
    case ENOENT:
      return {FsErrorKind::NotFound, "No existe " + shown + "."};
    case ENOTDIR:
      return {FsErrorKind::WrongType, "Una parte de " + shown + " no es una carpeta."};
    case EISDIR:
      return {FsErrorKind::WrongType, shown + " es una carpeta."};
    case EACCES:
    case EPERM:
      return {FsErrorKind::Refused, "Sin permiso para " + shown + "."};
    case ENOSYS:
      return {FsErrorKind::Unsupported,
              "Este sistema no puede confinar el acceso a archivos (falta openat2)."};
    default:
      return {FsErrorKind::Io, "No se pudo acceder a " + shown + ": " + std::strerror(err) + "."};
  }
}

// Strict UTF-8 check that rejects overlong forms, surrogates and code points above U+10FFFF.
// Example: bytes C0 80 give n=1 and cp=0, which is below k_min[1]=0x80, so the input is refused as
// overlong.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;  // continuation bytes
    unsigned cp;
    if (c < 0x80) {
      ++i;
      // Most text is ASCII: skip it eight bytes at a time.
      while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // Tests the top bit of all eight bytes at once; byte order does not matter because every
        // byte is masked. memcpy avoids an unaligned load.
        if (word & 0x8080808080808080ULL) {
          break;
        }
        i += 8;
      }
      continue;
    } else if ((c >> 5) == 0x6) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i+n and must exist: with size 3, a three-byte lead at i=1
    // gives 1+2=3 >= 3 and is refused as truncated.
    if (i + n >= s.size()) {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point each length may encode, indexed by the number of continuation bytes.
    static constexpr unsigned k_min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < k_min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Length of `s` without a multi-byte character cut short at its end.
size_t utf8_complete_prefix(std::string_view s) {
  // Walks back over at most three continuation bytes to the lead byte. Example: "ab" followed by
  // E2 82 stops at the lead E2 at index 2 with cont=1; need=2 is greater than 1, so 2 is returned
  // and the partial character is dropped.
  size_t end = s.size();
  size_t cont = 0;
  while (cont < 3 && end > 0 && (static_cast<unsigned char>(s[end - 1]) & 0xC0) == 0x80) {
    --end;
    ++cont;
  }
  // Input made only of continuation bytes is left whole, and valid_utf8 rejects it later.
  if (end == 0) {
    return s.size();
  }
  auto lead = static_cast<unsigned char>(s[end - 1]);
  // need is 0 for an ASCII byte or an invalid lead, so nothing is trimmed in those cases.
  size_t need = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
  if (need > cont) {
    return end - 1;
  }
  return s.size();
}

// An empty or "." directory yields the bare name, so paths come out as "x" rather than "./x".
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") {
    return std::string(name);
  }
  std::string out(dir);
  while (!out.empty() && out.back() == '/') {
    out.pop_back();
  }
  return out + "/" + std::string(name);
}

// Draws `bytes` random bytes from libsodium and returns them as lowercase hex, two characters per
// byte; 6 bytes give 12 characters.
std::string hex_random(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static const char* k_hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += k_hex[c >> 4];
    out += k_hex[c & 15];
  }
  return out;
}

// Splits "a/b/c" into ("a/b", "c"); trailing slashes dropped.
std::pair<std::string, std::string> split_parent(std::string_view rel) {
  // Examples: "a/b/" gives ("a", "b"); "x" gives ("", "x"); "" gives ("", ""). An empty parent
  // means the folder root.
  std::string r(rel);
  while (!r.empty() && r.back() == '/') {
    r.pop_back();
  }
  auto slash = r.rfind('/');
  if (slash == std::string::npos) {
    return {"", r};
  }
  return {r.substr(0, slash), r.substr(slash + 1)};
}

// Loops until short writes have written everything; EINTR is retried, and any other failure
// returns false with errno still set for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to `max` bytes; `more` tells whether the file held more.
bool read_up_to(int fd, size_t max, std::string& out, bool& more) {
  out.clear();
  more = false;
  char buf[65536];
  while (true) {
    // Asks for at most one byte past `max`, so an oversize file is detected without stat. Example:
    // max=4 and a 10-byte file: want=5, and a 5-byte read exceeds 4, so the result is cut to 4 and
    // `more` is set.
    size_t want = std::min(sizeof(buf), max + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      return true;
    }
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max) {
      out.resize(max);
      more = true;
      return true;
    }
  }
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(o.m_fd, -1);
  }
  return *this;
}

bool confinement_available() {
  // The probe runs once, on first call, under C++ static-initialisation rules; later calls return
  // the cached answer.
  static const bool available = [] {
    long fd = sys_openat2(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, 0);
    // Opening "/" cannot fail on its own: any error (ENOSYS, or EPERM from a container's
    // syscall filter) means the opener cannot be used here.
    if (fd < 0) {
      return false;
    }
    ::close(static_cast<int>(fd));
    return true;
  }();
  return available;
}

// Splits on '/' and refuses any component that is exactly "..". The loop runs while start <= size,
// so the last component is checked too: "a/.." yields "a" then "..". The empty path passes and
// names the folder.
std::optional<FsError> check_relative(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) {
    return FsError{FsErrorKind::BadPath, "La ruta contiene un carácter nulo."};
  }
  if (!rel.empty() && rel.front() == '/') {
    return FsError{FsErrorKind::BadPath,
                   "La ruta debe ser relativa a la carpeta del proyecto: " + std::string(rel)};
  }
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) {
      end = rel.size();
    }
    if (rel.substr(start, end - start) == "..") {
      return FsError{FsErrorKind::BadPath, "La ruta no puede contener «..»: " + std::string(rel)};
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Strips leading "./" and "/", then compares each component case-insensitively, so
// "src/.GIT/config" counts.
bool is_under_git(std::string_view rel) {
  while (rel.starts_with("./")) {
    rel.remove_prefix(2);
  }
  while (!rel.empty() && rel.front() == '/') {
    rel.remove_prefix(1);
  }
  size_t start = 0;
  // Any .git component: a nested repository's metadata is just as dangerous.
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) {
      end = rel.size();
    }
    std::string comp(rel.substr(start, end - start));
    std::transform(comp.begin(), comp.end(), comp.begin(), ::tolower);
    if (comp == ".git") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The root itself is opened with ordinary open(2), so links in `path` are followed. O_PATH makes
// the descriptor usable only as a lookup base. Unsupported is returned before the path is touched
// when the probe failed.
FsResult<std::shared_ptr<const Folder>> Folder::open(const std::filesystem::path& path) {
  if (!confinement_available()) {
    return from_errno(ENOSYS, path.string());
  }
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {
      return FsError{FsErrorKind::NotFound, "No existe la carpeta " + path.string() + "."};
    }
    if (err == ENOTDIR) {
      return FsError{FsErrorKind::WrongType, path.string() + " no es una carpeta."};
    }
    return from_errno(err, path.string());
  }
  return std::make_shared<const Folder>(path, UniqueFd(fd));
}

// check_relative runs first so bad paths get a BadPath message rather than a kernel error; an
// empty `rel` becomes "." because openat2 refuses an empty path.
FsResult<UniqueFd> Folder::open_at(std::string_view rel, int flags, mode_t mode) const {
  if (auto bad = check_relative(rel)) {
    return *bad;
  }
  std::string p = rel.empty() ? std::string(".") : std::string(rel);
  long fd = scoped_open(m_root.get(), p.c_str(), flags, mode, k_beneath);
  if (fd < 0) {
    return from_errno(errno, rel);
  }
  return UniqueFd(static_cast<int>(fd));
}

bool is_utf8(std::string_view bytes) { return valid_utf8(bytes); }

bool looks_like_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && valid_utf8(bytes);
}

FsResult<std::vector<Entry>> list(const Folder& folder, std::string_view rel) {
  auto dir = folder.open_at(rel, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    return dir.error();
  }
  // fdopendir hands its descriptor to the DIR, and closedir closes it. The duplicate keeps `dir`
  // owning its own descriptor, which fstatat below still uses.
  int dup_fd = ::fcntl(dir.value().get(), F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) {
    return from_errno(errno, rel);
  }
  DIR* d = ::fdopendir(dup_fd);
  if (d == nullptr) {
    int err = errno;
    ::close(dup_fd);
    return from_errno(err, rel);
  }
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Names that are not UTF-8 are dropped, so every Entry carries a valid UTF-8 name and path.
    if (name == "." || name == ".." || !valid_utf8(name)) {
      continue;
    }
    struct stat st {};
    // The kind readdir reports spares a stat per entry; file systems that do not report it
    // (DT_UNKNOWN) are asked.
    if (e->d_type == DT_DIR) {
      st.st_mode = S_IFDIR;
    } else if (e->d_type == DT_REG) {
      st.st_mode = S_IFREG;
    } else if (e->d_type == DT_LNK) {
      st.st_mode = S_IFLNK;
    } else if (e->d_type != DT_UNKNOWN ||
               ::fstatat(dir.value().get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    std::string path = join(rel, name);
    if (S_ISLNK(st.st_mode)) {
      // The opener decides where the link may go; what it refuses is not shown.
      auto target = folder.open_at(path, O_PATH);
      if (!target || ::fstat(target.value().get(), &st) != 0) {
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      entries.push_back({std::string(name), path, true});
    } else if (S_ISREG(st.st_mode)) {
      entries.push_back({std::string(name), path, false});
    }
  }
  ::closedir(d);
  // Folders sort before files, then names compare bytewise.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) {
      return a.is_dir;
    }
    return a.name < b.name;
  });
  return entries;
}

namespace {

// A regular file inside the folder opened for reading, with its status. O_NONBLOCK: a FIFO
// planted in the folder must not hang the reader (it is refused as not a regular file).
FsResult<UniqueFd> open_regular(const Folder& folder, std::string_view rel, struct stat& st) {
  // Opening with O_RDONLY follows a final link, but only to a target openat2 allows beneath the
  // folder.
  auto fd = folder.open_at(rel, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    return fd.error();
  }
  if (::fstat(fd.value().get(), &st) != 0) {
    return from_errno(errno, rel);
  }
  if (S_ISDIR(st.st_mode)) {
    return from_errno(EISDIR, rel);
  }
  if (!S_ISREG(st.st_mode)) {
    return FsError{FsErrorKind::WrongType, std::string(rel) + " no es un archivo normal."};
  }
  return fd;
}

}  // namespace

FsResult<FileBytes> read_bytes(const Folder& folder, std::string_view rel, size_t max) {
  struct stat st {};
  auto fd = open_regular(folder, rel, st);
  if (!fd) {
    return fd.error();
  }
  FileBytes out;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  out.mode = st.st_mode & 07777;
  bool more = false;
  if (!read_up_to(fd.value().get(), max, out.bytes, more)) {
    return from_errno(errno, rel);
  }
  if (more) {
    return FsError{FsErrorKind::Io, std::string(rel) + " es demasiado grande."};
  }
  return out;
}

FsResult<std::string> read_preview(const Folder& folder, std::string_view rel, size_t limit) {
  struct stat st {};
  auto fd = open_regular(folder, rel, st);
  if (!fd) {
    return fd.error();
  }
  std::string bytes;
  bool more = false;
  if (!read_up_to(fd.value().get(), limit, bytes, more)) {
    return from_errno(errno, rel);
  }
  // Only a cut buffer can end mid-character. Trimming it keeps a valid UTF-8 file cut at the limit
  // from being labelled binary.
  size_t keep = more ? utf8_complete_prefix(bytes) : bytes.size();
  bytes.resize(keep);
  if (!looks_like_text(bytes)) {
    // st_size comes from fstat, so it is the whole file's size even when only part was read.
    auto size = static_cast<long long>(st.st_size);
    return "[Archivo binario de " + std::to_string(size) + " bytes: no se muestra.]";
  }
  std::string out = std::move(bytes);
  if (more) {
    if (!out.empty() && out.back() != '\n') {
      out += '\n';
    }
    // Integer division in mebibytes: the default 4 MiB limit prints "4".
    out += "[Archivo cortado: se muestran los primeros " + std::to_string(limit / (1024 * 1024)) +
           " MB de " + std::to_string(static_cast<long long>(st.st_size)) + " bytes.]";
  }
  return out;
}

namespace {

// Opens (creating when missing) the folder `rel` for use as a parent.
FsResult<UniqueFd> open_parent(const Folder& folder, const std::string& rel) {
  // Only NotFound triggers creation. An empty `rel`, the root itself, ends the recursion. Example:
  // for missing "a/b", "" opens the root, then "a" is created and opened, then "b" is created
  // under it.
  auto fd = folder.open_at(rel, O_RDONLY | O_DIRECTORY);
  if (fd || fd.error().kind != FsErrorKind::NotFound || rel.empty()) {
    return fd;
  }
  auto [up, name] = split_parent(rel);
  auto parent = open_parent(folder, up);
  if (!parent) {
    return parent.error();
  }
  // EEXIST is accepted so a folder created meanwhile by someone else is used as it is. Reopening
  // through open_at resolves the new folder under confinement again.
  if (::mkdirat(parent.value().get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
    return from_errno(errno, rel);
  }
  return folder.open_at(rel, O_RDONLY | O_DIRECTORY);
}

}  // namespace

FsResult<WriteKind> write_file(const Folder& folder, std::string_view rel, std::string_view bytes,
                               std::optional<mode_t> mode) {
  if (auto bad = check_relative(rel)) {
    return *bad;
  }
  auto [parent_rel, name] = split_parent(rel);
  // `name` is empty only for an empty `rel`, and "." for paths like "." or "a/.".
  if (name.empty() || name == ".") {
    return FsError{FsErrorKind::BadPath, "Falta el nombre del archivo."};
  }
  if (is_under_git(rel)) {
    return FsError{FsErrorKind::Refused, "No se escribe dentro de .git/: " + std::string(rel)};
  }
  auto parent = open_parent(folder, parent_rel);
  if (!parent) {
    return parent.error();
  }
  int dir = parent.value().get();
  struct stat st {};
  WriteKind kind = WriteKind::Created;
  mode_t target_mode = 0644;
  // Without following links: a link at the target is refused, and ENOENT means the file will be
  // created with 0644.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return FsError{FsErrorKind::Refused,
                     std::string(rel) + " es un enlace simbólico; no se escribe a través de él."};
    }
    if (S_ISDIR(st.st_mode)) {
      return from_errno(EISDIR, rel);
    }
    if (!S_ISREG(st.st_mode)) {
      return FsError{FsErrorKind::WrongType, std::string(rel) + " no es un archivo normal."};
    }
    kind = WriteKind::Replaced;
    target_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return from_errno(errno, rel);
  }
  if (mode) {
    target_mode = *mode & 07777;
  }
  // Dot-prefixed temporary name beside the target, with the name cut to 64 bytes and 12 random hex
  // characters. O_EXCL and O_NOFOLLOW make it fail rather than open anything already there.
  std::string tmp = "." + name.substr(0, 64) + ".ruvo-" + hex_random(6);
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return from_errno(errno, rel);
  }
  UniqueFd out(fd);
  // errno is evaluated as the argument before unlinkat runs, so the reported error is the original
  // one. Removing the temporary file leaves no leftovers after a failure.
  auto fail = [&](int err) -> FsResult<WriteKind> {
    ::unlinkat(dir, tmp.c_str(), 0);
    return from_errno(err, rel);
  };
  if (!write_all(fd, bytes)) {
    return fail(errno);
  }
  // fchmod is not subject to the umask, so the final mode is exactly target_mode. fsync before the
  // rename ensures the name never points at unflushed data after a crash.
  if (::fchmod(fd, target_mode) != 0 || ::fsync(fd) != 0) {
    return fail(errno);
  }
  // rename replaces whatever sits at the name now (a link swapped in included) without
  // following it, so the write can never land outside.
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    return fail(errno);
  }
  ::fsync(dir);
  return kind;
}

// Only a regular file is removed. A link at the name fails the S_ISREG check because fstatat does
// not follow it. Missing parents are not created here.
FsResult<Done> remove_file(const Folder& folder, std::string_view rel) {
  if (auto bad = check_relative(rel)) {
    return *bad;
  }
  if (is_under_git(rel)) {
    return FsError{FsErrorKind::Refused,
                   "No se modifica nada dentro de .git/: " + std::string(rel)};
  }
  auto [parent_rel, name] = split_parent(rel);
  if (name.empty() || name == ".") {
    return FsError{FsErrorKind::BadPath, "Falta el nombre del archivo."};
  }
  auto parent = folder.open_at(parent_rel, O_RDONLY | O_DIRECTORY);
  if (!parent) {
    return parent.error();
  }
  struct stat st {};
  if (::fstatat(parent.value().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return from_errno(errno, rel);
  }
  if (!S_ISREG(st.st_mode)) {
    return FsError{FsErrorKind::WrongType, std::string(rel) + " no es un archivo normal."};
  }
  if (::unlinkat(parent.value().get(), name.c_str(), 0) != 0) {
    return from_errno(errno, rel);
  }
  ::fsync(parent.value().get());
  return Done{};
}

namespace {

// Returns false only when `visit` asked to stop. Unopenable entries and folders are skipped
// silently. Children are gathered and the stream closed before descending, so each level holds one
// directory descriptor rather than two.
bool walk_dir(int dirfd, const std::string& rel,
              const std::function<bool(const std::string&, int)>& visit) {
  int dup_fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) {
    return true;
  }
  DIR* d = ::fdopendir(dup_fd);
  if (d == nullptr) {
    ::close(dup_fd);
    return true;
  }
  std::vector<std::pair<std::string, bool>> children;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git" || !valid_utf8(name)) {
      continue;
    }
    // DT_LNK and special entries are never collected, so links are dropped before any open.
    if (e->d_type == DT_DIR || e->d_type == DT_REG) {
      children.emplace_back(std::string(name), e->d_type == DT_DIR);
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        children.emplace_back(std::string(name), S_ISDIR(st.st_mode));
      }
    }
  }
  ::closedir(d);
  std::sort(children.begin(), children.end());
  for (const auto& [name, is_dir] : children) {
    // No links at all during the walk: no loops, and nothing can be swapped in to lead out.
    int flags = (is_dir ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK) | O_NOFOLLOW;
    // The lookup is one name relative to the current folder's descriptor, and RESOLVE_NO_SYMLINKS
    // refuses links anywhere in it.
    long fd = scoped_open(dirfd, name.c_str(), flags, 0, k_beneath | RESOLVE_NO_SYMLINKS);
    if (fd < 0) {
      continue;
    }
    UniqueFd child(static_cast<int>(fd));
    std::string child_rel = join(rel, name);
    if (is_dir) {
      if (!walk_dir(child.get(), child_rel, visit)) {
        return false;
      }
    } else {
      struct stat st {};
      // fstat rechecks the opened object, since the entry may have changed after readdir. The
      // descriptor passed to `visit` closes when `child` goes out of scope, so it is valid only
      // during the call.
      if (::fstat(child.get(), &st) == 0 && S_ISREG(st.st_mode) && !visit(child_rel, child.get())) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

FsResult<Done> walk_files(const Folder& folder, std::string_view rel,
                          const std::function<bool(const std::string&, int fd)>& visit) {
  auto dir = folder.open_at(rel, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    return dir.error();
  }
  // "." and trailing slashes are dropped, so reported paths read "a/b" rather than "./a/b" or
  // "a//b".
  std::string base(rel == "." ? "" : rel);
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  // Done is returned whether the walk finished or `visit` stopped it.
  walk_dir(dir.value().get(), base, visit);
  return Done{};
}

}  // namespace ruvo::server::workspace
