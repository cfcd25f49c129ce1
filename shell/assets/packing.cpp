/*
 * Builds catalogues outside the generated source: each file is Brotli-compressed and kept with its
 * original size, and a sorted view of Asset records pointing into those stored bytes is produced
 * on request. add compresses and defers to add_raw, which stores or replaces by key; view rebuilds
 * the Asset list from the entries.
 */
#include "assets/packing.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace ruvo::assets {

std::string compress_for_catalogue(std::string_view bytes) {
  // A zero bound from Brotli falls back to the input size plus 1024 bytes.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) {
    out.resize(bytes.size() + 1024);
  }
  // In, size is the buffer's capacity; out, it is the number of compressed bytes written, which
  // the later resize keeps.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void PackedCatalogue::add(std::string_view key, std::string_view contents) {
  add_raw(key, compress_for_catalogue(contents), contents.size());
}

// The linear scan makes a repeated key overwrite its entry in place rather than add a second one.
void PackedCatalogue::add_raw(std::string_view key, std::string_view stored, std::size_t raw_size) {
  for (auto& e : m_entries) {
    if (e.key == key) {
      e.stored = stored;
      e.raw_size = raw_size;
      return;
    }
  }
  m_entries.push_back(Entry{std::string(key), std::string(stored), raw_size});
}

Catalogue PackedCatalogue::view() {
  // The view is rebuilt from scratch on every call, so it always reflects the current entries.
  m_view.clear();
  for (const auto& e : m_entries) {
    m_view.push_back(Asset{e.key, reinterpret_cast<const unsigned char*>(e.stored.data()),
                           e.stored.size(), e.raw_size});
  }
  // Byte-wise key order: "/about.html" sorts before "/assets/index-abc.js" because 'b' < 's'.
  std::sort(m_view.begin(), m_view.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  return m_view;
}

}  // namespace ruvo::assets
