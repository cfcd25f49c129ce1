// Semantic Versioning 2.0.0: parsing, precedence and the build-metadata tie-break.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater.hpp"

namespace ruvo::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  std::string text() const;
};

Result<Version> parse_version(std::string_view text);

// Precedence as Semantic Versioning defines it (build metadata ignored).
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata identifier by identifier as the final tie-break: numeric
// identifiers numerically and before alphanumeric ones, alphanumeric ones in ASCII order, a
// shorter list before a longer one it starts.
std::strong_ordering compare_with_build(const Version& a, const Version& b);

}  // namespace ruvo::updater
