/*
 * Serves the built front-end from one root folder. The constructor fixes a canonical root, and
 * serve() maps a request path to a regular file under it or falls back to index.html. send_file()
 * reads the whole file and hands it to httplib with a content type and cache header. serve()
 * returns false when it leaves the request unanswered.
 */
#include "http/static_files.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "http/response.h"

namespace ruvo::server::http {

namespace fs = std::filesystem;

StaticFiles::StaticFiles(fs::path root) {
  std::error_code ec;
  // The root stays empty when it cannot be resolved or is not a directory; serve() then answers
  // only "/" or HTML requests, with a 404 sentence.
  auto canon = fs::canonical(root, ec);
  if (!ec && fs::is_directory(canon, ec)) {
    m_root = canon;
  }
}

const char* mime_type(const fs::path& file) {
  static const std::pair<const char*, const char*> k_types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  // Matched in lower case, so "LOGO.PNG" gets image/png; an unknown or absent extension gets
  // application/octet-stream.
  std::string ext = file.extension().string();
  for (auto& c : ext) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const auto& [e, t] : k_types) {
    if (ext == e) {
      return t;
    }
  }
  return "application/octet-stream";
}

bool StaticFiles::send_file(const fs::path& file, bool immutable, httplib::Response& res) const {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  // Shared so the provider lambda keeps the bytes alive after send_file returns.
  auto data = std::make_shared<const std::string>(std::move(buf).str());
  res.status = 200;
  // 31536000 seconds is 365 days; every other file is sent with no-cache.
  res.set_header("Cache-Control", immutable ? "public, max-age=31536000, immutable" : "no-cache");
  if (file.extension() == ".html") {
    res.set_header("Content-Security-Policy", k_front_end_csp);
  }
  // A sized provider rather than a body: httplib compresses bodies on every request at
  // Brotli's highest quality (seconds for the main script), which buys nothing on loopback.
  res.set_content_provider(
      data->size(), mime_type(file),
      [data](size_t offset, size_t length, httplib::DataSink& sink) {
        // Writes at most what remains from offset, and nothing when offset is past the end.
        if (offset < data->size()) {
          sink.write(data->data() + offset, std::min(length, data->size() - offset));
        }
        return true;
      });
  return true;
}

bool StaticFiles::serve(const httplib::Request& req, httplib::Response& res) const {
  const std::string& path = req.path;
  bool wants_html = req.get_header_value("Accept").find("text/html") != std::string::npos;
  if (m_root.empty()) {
    if (path == "/" || wants_html) {
      send_error(res, 404, "The front-end is not built yet: run `make build`, then reload.");
      return true;
    }
    return false;
  }
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return false;
  }
  fs::path rel;
  std::string_view rest(path);
  rest.remove_prefix(1);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto seg = rest.substr(0, slash);
    // A "." or ".." segment or a backslash leaves the request unanswered; empty segments are
    // skipped, so "/a//b" maps to "a/b".
    if (seg == ".." || seg == "." || seg.find('\\') != std::string_view::npos) {
      return false;
    }
    if (!seg.empty()) {
      rel /= std::string(seg);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  std::error_code ec;
  if (!rel.empty()) {
    auto candidate = fs::weakly_canonical(m_root / rel, ec);
    // A symlink inside the folder must not lead outside it.
    auto root_str = m_root.string() + "/";
    if (!ec && candidate.string().rfind(root_str, 0) == 0 &&
        fs::is_regular_file(candidate, ec)) {
      // Only paths under /assets/ get the long immutable cache.
      bool immutable = path.rfind("/assets/", 0) == 0;
      return send_file(candidate, immutable, res);
    }
  }
  // "/" gets index.html, and so does any path that is not a file under the root when the client
  // accepts text/html; a non-HTML request for a missing file returns false.
  if (rel.empty() || wants_html) {
    if (send_file(m_root / "index.html", false, res)) {
      return true;
    }
    send_error(res, 404, "The front-end is not built yet: run `make build`, then reload.");
    return true;
  }
  return false;
}

}  // namespace ruvo::server::http
