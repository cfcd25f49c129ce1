/*
 * Tests of the release endpoint's pure functions and of validate_settings, each called with fixed
 * inputs and checked against exact strings or flags. No server or file is involved: manifests come
 * from JSON literals and versions from parse_version. Every error message is compared word for
 * word, so changing a message's text means changing its case here too.
 */
#include "release.hpp"

#include <gtest/gtest.h>

namespace ruvo::updater {
namespace {

using nlohmann::json;

// Only "+" and control characters are encoded: \x01 becomes %01 and \x7F becomes %7F, while "/",
// the space and a literal "%" pass through unchanged.
TEST(Release, EncodesPlusAndControlCharactersOnlyInTheVersion) {
  EXPECT_EQ(encode_version("1.0.0+a"), "1.0.0%2Ba");
  EXPECT_EQ(encode_version("0.5.41"), "0.5.41");
  EXPECT_EQ(encode_version(std::string("1\x01\x7f/ %", 6)), "1%01%7F/ %");
}

// Each placeholder is filled at every occurrence, and its percent-encoded brace spelling is filled
// too, as the second case shows for both target and bundle_type.
TEST(Release, FillsTheEightPlaceholdersInOrder) {
  EXPECT_EQ(fill_endpoint("https://api.example/releases/{{target}}/{{arch}}/{{current_version}}",
                          "0.5.41", "windows", "x86_64", "msi"),
            "https://api.example/releases/windows/x86_64/0.5.41");
  EXPECT_EQ(fill_endpoint("https://h/%7B%7Btarget%7D%7D/{{bundle_type}}/%7B%7Bbundle_type%7D%7D/"
                          "{{current_version}}?a={{arch}}&b={{arch}}",
                          "1.0.0%2Ba", "linux", "aarch64", "unknown"),
            "https://h/linux/unknown/unknown/1.0.0%2Ba?a=aarch64&b=aarch64");
  // A target that itself looks like a placeholder is not filled again: the target
  // replacement runs after the version's.
  EXPECT_EQ(fill_endpoint("https://h/{{target}}", "1.0.0", "{{current_version}}", "x", "y"),
            "https://h/{{current_version}}");
}

// A default Settings has no endpoints and passes here; an empty list is refused only later, by
// Updater::check.
TEST(Release, ValidatesThatEveryEndpointUsesHttps) {
  Settings settings;
  EXPECT_TRUE(validate_settings(settings).ok());
  settings.endpoints = {"https://releases.example/{{target}}/{{arch}}/{{current_version}}"};
  EXPECT_TRUE(validate_settings(settings).ok());
  settings.endpoints.push_back("http://releases.example/{{target}}");
  auto r = validate_settings(settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  // The scheme is read without the HTTP library: case does not matter, and text that is no
  // absolute URL is refused rather than taken for a secure one.
  struct Case {
    const char* endpoint;
    bool ok;
  };
  for (const auto& c : std::initializer_list<Case>{{"HTTPS://releases.example/x", true},
                                                   {"ftp://releases.example/x", false},
                                                   {"releases.example/https://x", false},
                                                   {"https//releases.example", false},
                                                   {":https://x", false},
                                                   {"", false}}) {
    settings.endpoints = {c.endpoint};
    EXPECT_EQ(validate_settings(settings).ok(), c.ok) << c.endpoint;
  }
}

// A lower-case "t" and "z" are accepted and written upper-case, ".500" loses its trailing zeros, a
// zero fraction with "+00:00" collapses to "Z", and a non-zero offset such as -05:30 is kept.
TEST(Release, ReadsDatesInRfc3339AndWritesThemBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"2024-02-29T10:20:30Z", "2024-02-29T10:20:30Z"},
           {"2024-01-01t00:00:00.500z", "2024-01-01T00:00:00.5Z"},
           {"2024-01-01T00:00:00.000+00:00", "2024-01-01T00:00:00Z"},
           {"2024-06-30T23:59:59-05:30", "2024-06-30T23:59:59-05:30"},
       }) {
    auto parsed = parse_rfc3339(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in;
    EXPECT_EQ(format_rfc3339(parsed.value()).value(), c.out);
  }
  // Refused: 29 February in a non-leap year, a date without a time, hour 24, a missing offset, an
  // offset without its colon, and text after the "Z".
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01", "2024-01-01T24:00:00Z",
                          "2024-01-01T00:00:00", "2024-01-01T00:00:00+0100",
                          "2024-01-01T00:00:00Zx"}) {
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
  }
}

// The dynamic form is read with "name" in place of "version", and unknown fields such as "extra"
// are ignored.
TEST(Release, ReadsBothManifestFormsAndNamesWhatIsMissing) {
  auto dynamic = read_manifest(json::parse(
      R"({"name":"0.6.0","notes":"n","url":"https://h/p.zip","signature":"s","extra":1})"));
  ASSERT_TRUE(dynamic.ok()) << dynamic.error();
  EXPECT_EQ(dynamic.value().version.text(), "0.6.0");
  EXPECT_EQ(dynamic.value().url, "https://h/p.zip");

  struct Case {
    const char* manifest;
    const char* message;
  };
  // Each manifest lacks or spoils one thing; for the static form the message also names the
  // platform key whose entry is incomplete.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"version":"0.6.0","signature":"s"})",
            "the `url` field was not set on the updater response"},
           {R"({"version":"0.6.0","url":"https://h/p"})",
            "the `signature` field was not set on the updater response"},
           {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
           {R"({"version":"0.6","url":"https://h/p","signature":"s"})",
            "unexpected end of input while parsing minor version number"},
           {R"({"version":"0.6.0","pub_date":"yesterday","url":"https://h/p","signature":"s"})",
            "invalid value for `pub_date`: invalid year"},
           {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
            "missing field `signature` in platform `linux-x86_64`"},
       }) {
    auto read = read_manifest(json::parse(c.manifest));
    ASSERT_FALSE(read.ok()) << c.manifest;
    EXPECT_EQ(read.error(), c.message);
  }
}

Manifest static_manifest(const char* platforms) {
  return read_manifest(json::parse(std::string(R"({"version":"1.0.0","platforms":)") +
                                   platforms + "}"))
      .value();
}

// Without a target, the key os-arch-installer is tried first, then os-arch; Unknown has no
// installer name, so it goes straight to os-arch.
TEST(Release, LooksUpThePlatformKeyWithItsFallback) {
  auto both = static_manifest(
      R"({"windows-x86_64":{"url":"https://h/plain","signature":"a"},
          "windows-x86_64-msi":{"url":"https://h/msi","signature":"b"}})");
  EXPECT_EQ(find_package(both, {}, "windows", "x86_64", InstallerKind::Msi).value().url,
            "https://h/msi");
  EXPECT_EQ(find_package(both, {}, "windows", "x86_64", InstallerKind::Unknown).value().url,
            "https://h/plain");
  auto plain = static_manifest(R"({"windows-x86_64":{"url":"https://h/plain","signature":"a"}})");
  EXPECT_EQ(find_package(plain, {}, "windows", "x86_64", InstallerKind::Msi).value().url,
            "https://h/plain");
  // A given target is the whole key, so the os and arch passed alongside play no part.
  EXPECT_EQ(find_package(plain, std::string("windows-x86_64"), "linux", "arm",
                         InstallerKind::Unknown)
                .value()
                .url,
            "https://h/plain");

  // When neither key exists, the message lists both tried keys in the order they were tried.
  auto none = find_package(plain, {}, "windows", "aarch64", InstallerKind::Nsis);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"windows-aarch64-nsis\", \"windows-aarch64\"]` "
            "were found in the response `platforms` object");
  // With an explicit target there is no fallback, and the message names only that key.
  auto missing = find_package(plain, std::string("darwin-x86_64"), "linux", "x86_64",
                              InstallerKind::Unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "the platform `darwin-x86_64` was not found in the response `platforms` object");
}

// The two flags are the decision without and with allow_downgrades: a pre-release or lower version
// is offered only with downgrades, the same version never, and "+build.2" counts as newer either
// way.
TEST(Release, OffersNewerVersionsAndDowngradesOnlyWhenAllowed) {
  auto current = parse_version("0.5.41").value();
  struct Case {
    const char* offered;
    bool without;
    bool with_downgrades;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"0.5.41-beta.1", false, true},
           {"0.5.42", true, true},
           {"0.6.0", true, true},
           {"0.5.40", false, true},
           {"0.5.41", false, false},
           {"0.5.41+build.2", true, true},
       }) {
    auto offered = parse_version(c.offered).value();
    EXPECT_EQ(should_offer(offered, current, false), c.without) << c.offered;
    EXPECT_EQ(should_offer(offered, current, true), c.with_downgrades) << c.offered;
  }
}

}  // namespace
}  // namespace ruvo::updater
