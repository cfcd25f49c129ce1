#pragma once
// The asset catalogue: every file of the front-end's build output, compiled into the
// program as Brotli-compressed bytes and keyed by "/" + its path inside the output folder.

#include <cstddef>
#include <span>
#include <string_view>

namespace ruvo::assets {

/// One file of the catalogue. The bytes live in static storage for the life of the program.
struct Asset {
  std::string_view key;       // "/" + path relative to the output folder, "/" separators
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // bytes of the Brotli stream
  std::size_t raw_size;       // bytes once decompressed
};

/// A constant view of assets sorted by key (byte order), so lookups can bisect.
using Catalogue = std::span<const Asset>;

/// The front-end compiled into this program; generated at build time from the web build.
Catalogue embedded_catalogue();

}  // namespace ruvo::assets
