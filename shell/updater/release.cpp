/*
 * Handles the release side of updating: RFC 3339 dates in both directions, filling the
 * placeholders of an update endpoint, reading a release manifest from JSON, choosing the package
 * entry for this platform and deciding whether an offered version is shown. read_manifest checks
 * each field it keeps, including every URL through libcurl's parser, and fills either platforms or
 * the top-level url and signature, which is the pair find_package relies on. Failures come back as
 * Result values carrying a message.
 */
#include "release.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace ruvo::updater {
namespace {

// Reads exactly n ASCII digits starting at pos into out: "12x" at 0 with n 2 gives 12. Text that
// is too short or a non-digit fails, and out may already be partly written by then.
bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Gregorian rule: century years are leap years only when divisible by 400.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1 to 12, which parse_rfc3339 checks before asking for the day
// count.
int days_in_month(int y, int m) {
  static const int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : k_days[m - 1];
}

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again and cannot loop forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Callers check has() first, because at() throws on a missing key.
Result<std::string> string_field(const nlohmann::json& json, const char* key) {
  const auto& value = json.at(key);
  if (!value.is_string()) {
    return Error{std::string("invalid type: expected a string for `") + key + "`, found " +
                 value.type_name()};
  }
  return value.get<std::string>();
}

// Present and not null.
bool has(const nlohmann::json& json, const char* key) {
  // A JSON null therefore counts as a missing field throughout read_manifest.
  auto it = json.find(key);
  return it != json.end() && !it->is_null();
}

}  // namespace

// Fields sit at fixed offsets: date at 0, a T, t or space at 10, time at 11, then an optional
// fraction of at least one digit, then Z, z or a signed hh:mm offset, with nothing after it. A
// tail of "10:00:00.5+02:30" gives fraction "5" and offset_minutes 150.
Result<DateTime> parse_rfc3339(std::string_view s) {
  DateTime d;
  auto bad = [&](const char* what) { return Error{std::string("invalid ") + what}; };
  // The length check comes after digits_at because the dash at index 4 lies beyond the four digits
  // it has verified.
  if (!digits_at(s, 0, 4, d.year) || s.size() < 5 || s[4] != '-') return bad("year");
  if (!digits_at(s, 5, 2, d.month) || d.month < 1 || d.month > 12) return bad("month");
  if (s.size() < 8 || s[7] != '-') return bad("month");
  // The day is checked against the month's real length, so day 29 of February passes only in a
  // leap year.
  if (!digits_at(s, 8, 2, d.day) || d.day < 1 || d.day > days_in_month(d.year, d.month)) {
    return bad("day");
  }
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) {
    return bad("separator between date and time");
  }
  if (!digits_at(s, 11, 2, d.hour) || d.hour > 23) return bad("hour");
  if (s.size() < 14 || s[13] != ':') return bad("hour");
  if (!digits_at(s, 14, 2, d.minute) || d.minute > 59) return bad("minute");
  if (s.size() < 17 || s[16] != ':') return bad("minute");
  // Second 60 is accepted, for a leap second.
  if (!digits_at(s, 17, 2, d.second) || d.second > 60) return bad("second");
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ++pos;
    }
    if (pos == start) return bad("subsecond");
    // The fraction stays as digit text, so no precision is lost; format_rfc3339 later drops its
    // trailing zeros.
    d.fraction = std::string(s.substr(start, pos - start));
  }
  if (pos >= s.size()) return bad("offset");
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits_at(s, pos + 1, 2, oh) || oh > 23) return bad("offset hour");
    // The colon index is checked here, before the minute digits are read.
    if (pos + 3 >= s.size() || s[pos + 3] != ':') return bad("offset hour");
    if (!digits_at(s, pos + 4, 2, om) || om > 59) return bad("offset minute");
    d.offset_minutes = sign * (oh * 60 + om);
    // Steps over the sign, two digits, the colon and two digits.
    pos += 6;
  } else {
    return bad("offset");
  }
  if (pos != s.size()) {
    return Error{"unexpected trailing characters"};
  }
  return d;
}

// Years outside four digits and offsets of a day or more are refused. Trailing zeros of the
// fraction are dropped, so ".500" prints as ".5" and ".000" disappears, and a zero offset prints
// as Z, so "+00:00" comes back as "Z".
Result<std::string> format_rfc3339(const DateTime& d) {
  if (d.year < 0 || d.year > 9999 || d.offset_minutes <= -24 * 60 ||
      d.offset_minutes >= 24 * 60) {
    return Error{"Failed to format date"};
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                d.hour, d.minute, d.second);
  std::string out = buf;
  std::string fraction = d.fraction;
  while (!fraction.empty() && fraction.back() == '0') {
    fraction.pop_back();
  }
  if (!fraction.empty()) {
    out += "." + fraction;
  }
  if (d.offset_minutes == 0) {
    out += "Z";
  } else {
    // The magnitude is split into hours and minutes: -330 prints as -05:30.
    int m = d.offset_minutes < 0 ? -d.offset_minutes : d.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", d.offset_minutes < 0 ? '-' : '+', m / 60,
                  m % 60);
    out += buf;
  }
  return out;
}

// Percent-encodes control bytes, DEL and '+', leaving everything else as is, spaces and non-ASCII
// bytes included: "1.0+b" becomes "1.0%2Bb". '+' is encoded because a query string may read it as
// a space.
std::string encode_version(std::string_view version) {
  static const char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '+') {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

// Unknown leaves the switch and reaches the shared "unknown" return below.
std::string bundle_type_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Msi: return "msi";
    case InstallerKind::Nsis: return "nsis";
    case InstallerKind::Deb: return "deb";
    case InstallerKind::Rpm: return "rpm";
    case InstallerKind::AppImage: return "appimage";
    case InstallerKind::App: return "app";
    case InstallerKind::Unknown: break;
  }
  return "unknown";
}

// Unknown gets no name, so find_package then tries only the bare os-arch key.
std::optional<std::string> platform_key_installer_name(InstallerKind kind) {
  if (kind == InstallerKind::Unknown) {
    return std::nullopt;
  }
  return bundle_type_name(kind);
}

// Each placeholder is replaced wherever it occurs, any number of times; the version arrives
// already encoded, and target, arch and bundle type are inserted as given.
std::string fill_endpoint(std::string endpoint, std::string_view encoded_version,
                          std::string_view target, std::string_view arch,
                          std::string_view bundle_type) {
  // The percent-encoded forms come first: a URL parser may already have encoded the braces.
  replace_all(endpoint, "%7B%7Bcurrent_version%7D%7D", encoded_version);
  replace_all(endpoint, "%7B%7Btarget%7D%7D", target);
  replace_all(endpoint, "%7B%7Barch%7D%7D", arch);
  replace_all(endpoint, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(endpoint, "{{current_version}}", encoded_version);
  replace_all(endpoint, "{{target}}", target);
  replace_all(endpoint, "{{arch}}", arch);
  replace_all(endpoint, "{{bundle_type}}", bundle_type);
  return endpoint;
}

// Checks the URL with libcurl's URL API, accepting schemes libcurl itself does not support, and
// returns the scheme. The message on failure is libcurl's text followed by the URL. The handle is
// released on every return, and the scheme string is freed once copied.
Result<std::string> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) {
    return Error{"out of memory"};
  }
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return Error{std::string(curl_url_strerror(rc)) + ": " + url};
  }
  char* scheme = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) {
    return Error{std::string(curl_url_strerror(rc)) + ": " + url};
  }
  std::string out = scheme;
  curl_free(scheme);
  return out;
}

Result<Manifest> read_manifest(const nlohmann::json& json) {
  if (!json.is_object()) {
    return Error{std::string("invalid type: ") + json.type_name() +
                 ", expected a release manifest object"};
  }
  Manifest m;
  // "name" is read only when "version" is absent or null; with neither present the error names
  // `version`.
  const char* version_key = has(json, "version") ? "version" : "name";
  if (!has(json, version_key)) {
    return Error{"missing field `version`"};
  }
  auto version_text = string_field(json, version_key);
  if (!version_text) return Error{version_text.error()};
  auto version = parse_version(version_text.value());
  if (!version) return Error{version.error()};
  m.version = std::move(version).value();

  if (has(json, "notes")) {
    auto notes = string_field(json, "notes");
    if (!notes) return Error{notes.error()};
    m.notes = notes.value();
  }
  if (has(json, "pub_date")) {
    auto text = string_field(json, "pub_date");
    if (!text) return Error{text.error()};
    auto date = parse_rfc3339(text.value());
    if (!date) return Error{"invalid value for `pub_date`: " + date.error()};
    m.pub_date = date.value();
  }
  // With a platforms object every entry must be an object holding string url and signature fields
  // and a parsable url; without one, the top-level url and signature are required instead. The
  // first failure ends the read.
  if (has(json, "platforms")) {
    const auto& platforms = json.at("platforms");
    if (!platforms.is_object()) {
      return Error{std::string("invalid type: expected an object for `platforms`, found ") +
                   platforms.type_name()};
    }
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms.items()) {
      if (!value.is_object()) {
        return Error{"invalid type: expected an object for platform `" + key + "`"};
      }
      for (const char* field : {"url", "signature"}) {
        if (!has(value, field)) {
          return Error{std::string("missing field `") + field + "` in platform `" + key + "`"};
        }
      }
      auto url = string_field(value, "url");
      if (!url) return Error{url.error()};
      auto signature = string_field(value, "signature");
      if (!signature) return Error{signature.error()};
      if (auto parsed = parse_url(url.value()); !parsed) return Error{parsed.error()};
      entries[key] = PlatformEntry{url.value(), signature.value()};
    }
    m.platforms = std::move(entries);
  } else {
    if (!has(json, "url")) {
      return Error{"the `url` field was not set on the updater response"};
    }
    auto url = string_field(json, "url");
    if (!url) return Error{url.error()};
    if (auto parsed = parse_url(url.value()); !parsed) return Error{parsed.error()};
    if (!has(json, "signature")) {
      return Error{"the `signature` field was not set on the updater response"};
    }
    auto signature = string_field(json, "signature");
    if (!signature) return Error{signature.error()};
    m.url = url.value();
    m.signature = signature.value();
  }
  return m;
}

// Without platforms the top-level pair is returned. An explicit target must match a key exactly,
// with no fallback. Otherwise "os-arch-bundle" is tried before "os-arch": linux, x86_64 and Deb
// try "linux-x86_64-deb", then "linux-x86_64".
Result<PlatformEntry> find_package(const Manifest& manifest,
                                   const std::optional<std::string>& target,
                                   std::string_view os, std::string_view arch,
                                   InstallerKind kind) {
  if (!manifest.platforms) {
    return PlatformEntry{*manifest.url, *manifest.signature};
  }
  const auto& platforms = *manifest.platforms;
  if (target) {
    auto it = platforms.find(*target);
    if (it == platforms.end()) {
      return Error{"the platform `" + *target +
                   "` was not found in the response `platforms` object"};
    }
    return it->second;
  }
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> candidates;
  if (auto name = platform_key_installer_name(kind)) {
    candidates.push_back(base + "-" + *name);
  }
  candidates.push_back(base);
  for (const auto& key : candidates) {
    if (auto it = platforms.find(key); it != platforms.end()) {
      return it->second;
    }
  }
  std::string list;
  for (const auto& key : candidates) {
    // Builds the tried keys in order as a quoted, comma-separated list for the message.
    list += (list.empty() ? "\"" : ", \"") + key + "\"";
  }
  return Error{"None of the fallback platforms `[" + list +
               "]` were found in the response `platforms` object"};
}

// With downgrades allowed, any version that compares as different is offered, older ones included;
// otherwise only a greater one is. An equal version is never offered.
bool should_offer(const Version& offered, const Version& current, bool allow_downgrades) {
  if (allow_downgrades) {
    return compare_with_build(offered, current) != 0;
  }
  return compare_with_build(offered, current) > 0;
}

}  // namespace ruvo::updater
