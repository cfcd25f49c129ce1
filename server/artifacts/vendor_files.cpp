/*
 * Maps a request path under "/vendor/" to a regular file inside one canonical root folder, with
 * the headers it is sent with, and picks that root folder at startup. relative_path first rejects
 * dangerous segments as text; lookup then canonicalises the joined path and checks it still lies
 * under the root, which catches symlinks leading out. The root is fixed by the constructor, and an
 * unusable root makes every lookup return nothing.
 */
#include "artifacts/vendor_files.h"

#include "http/static_files.h"

#ifndef RUVO_DEFAULT_VENDOR_DIR
// With an empty default, fs::canonical fails in the constructor, so such a build serves nothing
// unless a folder is found in another way.
#define RUVO_DEFAULT_VENDOR_DIR ""
#endif

namespace ruvo::server::artifacts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_prefix = "/vendor/";

// The path below the prefix as relative segments; nothing when any segment could climb out.
std::optional<fs::path> relative_path(std::string_view path) {
  // The prefix test is on the raw text: "/vendor" is too short and "/vendorx/..." differs at the
  // eighth character, so both fail here.
  if (path.substr(0, k_prefix.size()) != k_prefix || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = path.substr(k_prefix.size());
  fs::path rel;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto seg = rest.substr(0, slash);
    if (seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    // Empty segments from doubled slashes are skipped, so "a//b" becomes "a/b".
    if (!seg.empty()) {
      rel /= std::string(seg);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  // A bare "/vendor/" gives no segment and therefore names no file.
  if (rel.empty()) {
    return std::nullopt;
  }
  return rel;
}

}  // namespace

VendorFiles::VendorFiles(const fs::path& root) {
  std::error_code ec;
  auto canon = fs::canonical(root, ec);
  if (!ec && fs::is_directory(canon, ec)) {
    m_root = canon;
  }
}

std::optional<VendorFile> VendorFiles::lookup(std::string_view request_path) const {
  if (m_root.empty()) {
    return std::nullopt;
  }
  auto rel = relative_path(request_path);
  if (!rel) {
    return std::nullopt;
  }
  std::error_code ec;
  // Canonical form resolves symlinks, so a link inside the folder cannot lead outside it.
  auto file = fs::weakly_canonical(m_root / *rel, ec);
  // The root gets a trailing "/" before the prefix test, so a sibling such as
  // "<base>/vendor-other" does not pass as inside "<base>/vendor", and the root itself never
  // matches.
  if (ec || file.string().rfind(m_root.string() + "/", 0) != 0 || !fs::is_regular_file(file, ec)) {
    return std::nullopt;
  }
  std::string type = http::mime_type(file);
  // Only extensionless files become plain text; an unknown extension keeps the octet-stream type.
  if (type == "application/octet-stream" && !file.has_extension()) {
    type = "text/plain; charset=utf-8";  // LICENSE files
  }
  return VendorFile{file,
                    {{"Content-Type", type},
                     // Every file sits under its exact version: it never changes.
                     {"Cache-Control", "public, max-age=31536000, immutable"},
                     {"Access-Control-Allow-Origin", "*"},
                     {"Cross-Origin-Resource-Policy", "cross-origin"},
                     {"X-Content-Type-Options", "nosniff"}}};
}

fs::path resolve_vendor_dir(const char* env_value, const fs::path& exe_dir) {
  if (env_value != nullptr && *env_value != '\0') {
    return env_value;
  }
  std::error_code ec;
  // An empty exe_dir skips this check and falls through to the build default.
  if (!exe_dir.empty() && fs::is_directory(exe_dir / "vendor", ec)) {
    return exe_dir / "vendor";
  }
  return RUVO_DEFAULT_VENDOR_DIR;
}

}  // namespace ruvo::server::artifacts
