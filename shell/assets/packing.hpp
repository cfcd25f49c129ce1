#pragma once
// Build-side counterpart of the catalogue: compressing files the way the generator stores
// them. Used by the generator, and by tests, fuzzing and benchmarks to build catalogues of
// their own; never linked into the shell.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "assets/catalogue.hpp"

namespace ruvo::assets {

/// Brotli at the highest quality; the cost is paid once at build time.
std::string compress_for_catalogue(std::string_view bytes);

/// A catalogue assembled at run time from (key, contents) pairs; keys are taken as given.
class PackedCatalogue {
 public:
  /// Adds or replaces `key`.
  void add(std::string_view key, std::string_view contents);
  /// Adds `key` with arbitrary stored bytes (for damaged-stream cases).
  void add_raw(std::string_view key, std::string_view stored, std::size_t raw_size);
  /// Sorted view; valid until the next add.
  Catalogue view();

 private:
  struct Entry {
    std::string key;
    std::string stored;
    std::size_t raw_size;
  };
  std::deque<Entry> m_entries;
  std::vector<Asset> m_view;
};

}  // namespace ruvo::assets
