// The release endpoint's side of a check: URL template filling, the release manifest, the
// platform-key look-up and the offer decision. No network here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater.hpp"
#include "version.hpp"

namespace ruvo::updater {

// A parsed RFC 3339 date-time, kept field by field so that it can be written back.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction;      // digits after the decimal point, as received
  int offset_minutes = 0;    // east of UTC
};

Result<DateTime> parse_rfc3339(std::string_view text);
// UTC as "Z", fractions without trailing zeros. Fails with "Failed to format date".
Result<std::string> format_rfc3339(const DateTime& value);

// The current version as it goes into a URL: control characters and "+" percent-encoded.
std::string encode_version(std::string_view version);

// The name of an installer kind in URLs ("unknown" when not known) and in platform keys
// (none when not known).
std::string bundle_type_name(InstallerKind kind);
std::optional<std::string> platform_key_installer_name(InstallerKind kind);

// The eight replacements, in order, on one endpoint template.
std::string fill_endpoint(std::string endpoint, std::string_view encoded_version,
                          std::string_view target, std::string_view arch,
                          std::string_view bundle_type);

// Parses an absolute URL with the HTTP client's parser; its message on failure. Returns the
// URL's scheme in lower case.
Result<std::string> parse_url(const std::string& url);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<DateTime> pub_date;
  std::optional<std::string> notes;
  std::optional<std::map<std::string, PlatformEntry>> platforms;  // static form
  std::optional<std::string> url;        // dynamic form
  std::optional<std::string> signature;  // dynamic form
};

Result<Manifest> read_manifest(const nlohmann::json& json);

// Step 6 of a check: the package for this copy, or one of the two platform messages.
Result<PlatformEntry> find_package(const Manifest& manifest,
                                   const std::optional<std::string>& target,
                                   std::string_view os, std::string_view arch,
                                   InstallerKind kind);

bool should_offer(const Version& offered, const Version& current, bool allow_downgrades);

}  // namespace ruvo::updater
