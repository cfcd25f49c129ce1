#pragma once
// Kernel-confined access to one folder. Every path the agent or the page names is resolved by
// openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) against a descriptor of the folder, so a link
// that leads out, an absolute link or a file swapped for such a link between a check and a use
// can never reach a byte outside: there is no check-then-use window to race.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ruvo::server::workspace {

/// What went wrong, so a route can pick its status without parsing sentences.
enum class FsErrorKind {
  BadPath,      // absolute, "..", NUL or empty where a file is needed (400)
  Outside,      // the kernel found the path leads out of the folder (403)
  Refused,      // inside, but not ours to touch: under .git/, a link as write target (403)
  NotFound,     // 404
  WrongType,    // a folder where a file was expected or the reverse (400)
  Unsupported,  // this kernel has no openat2 (503)
  Io,           // anything else (500)
};

struct FsError {
  FsErrorKind kind;
  std::string message;  // a sentence fit to show to the user
};

/// Value or FsError; the workspace's own small Result with an error kind.
template <typename T>
class FsResult {
 public:
  FsResult(T value) : m_v(std::move(value)) {}
  FsResult(FsError error) : m_v(std::move(error)) {}
  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(m_v); }
  const T& value() const { return std::get<0>(m_v); }
  const FsError& error() const { return std::get<1>(m_v); }

 private:
  std::variant<T, FsError> m_v;
};

struct Done {};

/// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

/// True when this kernel offers openat2 with RESOLVE_BENEATH (probed once).
bool confinement_available();

/// Checks a relative path before the kernel sees it: no NUL, not absolute, no ".." component.
/// An empty path (or ".") names the folder itself.
std::optional<FsError> check_relative(std::string_view rel);

/// True for a path whose first component is ".git" (file tools never write there).
bool is_under_git(std::string_view rel);

/// One open folder. Cheap to share (const methods only; the descriptor is fixed).
class Folder {
 public:
  /// Opens `path` (absolute) as the root of confinement.
  static FsResult<std::shared_ptr<const Folder>> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return m_path; }
  int fd() const { return m_root.get(); }

  /// The one opener: resolves `rel` beneath the folder. `flags` as for open(2).
  FsResult<UniqueFd> open_at(std::string_view rel, int flags, mode_t mode = 0) const;

  explicit Folder(std::filesystem::path path, UniqueFd root)
      : m_path(std::move(path)), m_root(std::move(root)) {}

 private:
  std::filesystem::path m_path;
  UniqueFd m_root;
};

/// One row of a listing. `path` is relative with "/" separators.
struct Entry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

/// Lists a folder inside: folders first, then by name; links staying inside take their
/// target's type; links leading out, dangling links, special files and names that are not
/// UTF-8 are left out.
FsResult<std::vector<Entry>> list(const Folder& folder, std::string_view rel);

/// Largest preview; longer files are cut and say so.
inline constexpr size_t k_preview_limit = 4 * 1024 * 1024;

/// A file for people to read: text as it is; binary as a one-line note; over the limit cut,
/// with a last line saying so.
FsResult<std::string> read_preview(const Folder& folder, std::string_view rel,
                                   size_t limit = k_preview_limit);

/// Exact bytes of a regular file (at most `max` bytes, else an error) and its mode bits.
struct FileBytes {
  std::string bytes;
  mode_t mode = 0;
};
FsResult<FileBytes> read_bytes(const Folder& folder, std::string_view rel,
                               size_t max = 64 * 1024 * 1024);

/// True when the bytes look like text (UTF-8 without NUL).
bool looks_like_text(std::string_view bytes);
/// True when the bytes are valid UTF-8 (NUL allowed).
bool is_utf8(std::string_view bytes);

/// Replaces (or creates) a file at once: a temporary file beside the target, fsync, rename.
/// Missing parent folders are created. The target's mode bits are kept (or `mode` when given);
/// a link at the target or anything under .git/ is refused.
enum class WriteKind { Created, Replaced };
FsResult<WriteKind> write_file(const Folder& folder, std::string_view rel, std::string_view bytes,
                               std::optional<mode_t> mode = std::nullopt);

/// Removes a file (never what a link points to: the link itself would go, and links are
/// refused here anyway).
FsResult<Done> remove_file(const Folder& folder, std::string_view rel);

/// Walks the files below `rel` without following links, skipping .git folders. `visit` gets
/// each regular file's relative path and an open read descriptor; returning false stops.
FsResult<Done> walk_files(const Folder& folder, std::string_view rel,
                          const std::function<bool(const std::string&, int fd)>& visit);

}  // namespace ruvo::server::workspace
