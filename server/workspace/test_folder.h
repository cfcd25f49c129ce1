/*
 * A test helper that makes a uniquely named temporary folder under /tmp at construction and
 * removes its whole tree on destruction. Its members write files, make folders and links, and read
 * back contents, existence and permission bits, all by paths relative to that folder.
 */
#pragma once
// A real temporary folder for tests, removed at the end, with small helpers to lay out files
// and links. Header-only so each family's tests can share it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ruvo::server::testing {

class TempFolder {
 public:
  // mkdtemp replaces the trailing X's in place, so the template must be a writable array.
  TempFolder() {
    char tmpl[] = "/tmp/ruvo-ws-XXXXXX";
    m_path = ::mkdtemp(tmpl);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  // Copying is deleted so only one object removes the tree.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& rel) const { return m_path / rel; }

  /// Writes a file (parents created).
  void write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
    auto p = m_path / rel;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // chmod runs.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), mode);
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(m_path / rel); }
  // The target is stored as given, so a relative target is resolved from the link's own folder.
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_directories((m_path / rel).parent_path());
    ::symlink(target.c_str(), (m_path / rel).c_str());
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(m_path / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // lstat does not follow links, so a dangling link still counts as existing.
  bool exists(const std::string& rel) const {
    struct stat st {};
    return ::lstat((m_path / rel).c_str(), &st) == 0;
  }
  // stat follows links; only the permission bits (07777) are returned.
  mode_t mode(const std::string& rel) const {
    struct stat st {};
    ::stat((m_path / rel).c_str(), &st);
    return st.st_mode & 07777;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace ruvo::server::testing
