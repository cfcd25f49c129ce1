/*
 * Makes a download's suggested name usable as a local file name, then finds a path in a folder
 * that no entry uses yet. safe_download_name keeps the last path component, replaces control
 * bytes, trims dots and spaces, and caps the length without splitting a UTF-8 sequence.
 * unused_path adds " (n)" before the extension until nothing exists at the path.
 */
#include <sys/stat.h>

#include "downloads.hpp"

namespace ruvo::platform {

std::string safe_download_name(std::string_view suggested) {
  // Only the last path component counts, whichever separator the server used.
  const auto cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) {
    suggested.remove_prefix(cut + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL become '_'; other bytes, including UTF-8, pass through.
    name += byte < 0x20 || byte == 0x7F ? '_' : c;
  }
  // Removing leading dots means ".." or "..." becomes empty and then falls back to "descarga".
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) {
    name.erase(name.begin());
  }
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  if (name.empty()) {
    name = "descarga";
  }
  // File systems take 255 bytes; keep the extension when cutting.
  constexpr std::size_t k_max = 200;
  if (name.size() > k_max) {
    const auto dot = name.rfind('.');
    // An extension is kept only if it is at most 16 bytes with its dot; for a 300-byte name ending
    // ".gz", the stem is cut to 197 bytes.
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::string stem = name.substr(0, k_max - ext.size());
    // This drops continuation bytes, and the next step drops the lead byte they belonged to.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) {
      stem.pop_back();  // no half UTF-8 sequence at the cut
    }
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) {
      stem.pop_back();
    }
    name = stem + ext;
  }
  return name;
}

std::string unused_path(const std::string& folder, const std::string& name) {
  auto exists = [](const std::string& path) {
    struct stat info {};
    // lstat counts a dangling symlink as taken too.
    return ::lstat(path.c_str(), &info) == 0;
  };
  std::string path = folder + "/" + name;
  if (!exists(path)) {
    return path;
  }
  const auto dot = name.rfind('.');
  // dot > 0 keeps a leading-dot name whole, so ".bashrc" becomes ".bashrc (2)".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  // There is no upper bound on n; for example, "a.txt" tries "a (2).txt", then "a (3).txt", and so
  // on.
  for (int n = 2;; ++n) {
    path = folder + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    if (!exists(path)) {
      return path;
    }
  }
}

}  // namespace ruvo::platform
