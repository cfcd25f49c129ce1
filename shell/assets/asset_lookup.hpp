#pragma once
// Resolving a request path against the catalogue: the rules that turn what a page asked for
// into one catalogue file, its bytes and its media type. Pure functions with no file-system
// access at all: a path can only ever name a catalogue entry.

#include <optional>
#include <string>
#include <string_view>

#include "assets/catalogue.hpp"
#include "platform/result.hpp"

namespace ruvo::assets {

/// What the lookup found for a request path.
struct FoundAsset {
  std::string bytes;       // decompressed file contents
  std::string media_type;  // from the requested path and the bytes, not the resolved file
  // A Content-Security-Policy value for HTML pages when a policy is configured. This build
  // configures none, so it stays empty.
  std::optional<std::string> content_security_policy;
};

/// Resolves `path` (the part of the address after the origin, query and fragment already
/// cut) to a file: the exact key first, then path + ".html", path + "/index.html" and the
/// entry page. Fails with "asset not found: " + the decoded path, or when the stored bytes
/// cannot be decompressed. Decompresses on every call; nothing is cached.
platform::Result<FoundAsset> lookup_asset(Catalogue catalogue, std::string_view path);

/// Decodes %XX escapes (a "%" not followed by two hex digits stays as it is) and reads the
/// result as UTF-8, replacing each ill-formed sequence with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

/// The catalogue key for a decoded path: parts split on "/" and "\\", empty and "." parts
/// dropped, the rest joined behind a leading "/". ".." parts are kept, so a path that climbs
/// out of the folder matches no key.
std::string asset_key(std::string_view decoded_path);

/// The catalogue entry with exactly `key`, or nullptr.
const Asset* find_asset(Catalogue catalogue, std::string_view key);

/// The decompressed bytes of `asset`, or an error when the stream is damaged.
platform::Result<std::string> decompress_asset(const Asset& asset);

/// The media type served for `requested_path` with these bytes: ".svg" paths are SVG, known
/// binary signatures (PNG, ...) win next, then the path's extension; "text/html" otherwise.
std::string_view media_type_for(std::string_view requested_path, std::string_view bytes);

}  // namespace ruvo::assets
