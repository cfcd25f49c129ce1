#pragma once
// The preview libraries under /vendor/…: which file a request path names and the headers it
// goes out with. Sandboxed preview frames have an opaque origin and mermaid loads its chunks
// as module scripts (CORS fetches), so these files, and only these, are open to any origin.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::server::artifacts {

struct VendorFile {
  std::filesystem::path file;
  std::vector<std::pair<std::string, std::string>> headers;
};

class VendorFiles {
 public:
  /// `root` holds <name>@<version>/… folders; a missing root serves nothing.
  explicit VendorFiles(const std::filesystem::path& root);

  /// The file for a request path such as "/vendor/react@18.3.1/umd/react.production.min.js".
  /// Nothing for paths outside "/vendor/", with "." or ".." segments, backslashes or NUL
  /// bytes, for folders, and for symlinks that lead out of the root.
  std::optional<VendorFile> lookup(std::string_view request_path) const;

  const std::filesystem::path& root() const { return m_root; }

 private:
  std::filesystem::path m_root;  // canonical, or empty
};

/// Where the libraries are: `env_value` (RUVO_VENDOR_DIR) when set, else `<exe dir>/vendor`
/// when it exists, else the build's own vendor folder.
std::filesystem::path resolve_vendor_dir(const char* env_value,
                                         const std::filesystem::path& exe_dir);

}  // namespace ruvo::server::artifacts
