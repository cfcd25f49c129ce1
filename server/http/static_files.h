#pragma once
// Serves the built front-end (web/dist) for the plain-browser mode, with the single-page
// fallback: a browser navigation to an unknown path gets index.html.
#include <httplib.h>

#include <filesystem>

namespace ruvo::server::http {

/// The policy of the served front-end's pages: its own scripts only, calls to the loopback
/// API, images also from the web (answers show them), and no framing by other pages.
/// Features that need more (previews in frames) widen it here, deliberately.
inline constexpr const char* k_front_end_csp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; media-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self' http://localhost:* http://127.0.0.1:* http://[::1]:*; "
    "worker-src 'self'; frame-src 'self' blob: data:; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'none'";

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root);

  /// Answers a GET/HEAD that no API route took. Returns false when nothing fits (the caller
  /// then sends its 404). Never leaves the root: no "..", no symlink escape.
  bool serve(const httplib::Request& req, httplib::Response& res) const;

  const std::filesystem::path& root() const { return m_root; }

 private:
  bool send_file(const std::filesystem::path& file, bool immutable, httplib::Response& res) const;
  std::filesystem::path m_root;  // canonical, or empty when the folder does not exist
};

/// Content type for a file name by extension ("application/octet-stream" when unknown).
const char* mime_type(const std::filesystem::path& file);

}  // namespace ruvo::server::http
