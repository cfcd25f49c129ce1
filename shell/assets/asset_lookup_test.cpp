/*
 * Tests the lookup pipeline piece by piece and as a whole: percent decoding with UTF-8 repair, key
 * normalisation, choice of media type, fallback order, failure messages and exact-match bisection.
 * Fixture bodies name their own file, so each case can tell from the body which entry answered,
 * and the media type is checked alongside. Many cases spell a climbing path in a different way,
 * and each must end at the entry page rather than at a file outside the catalogue.
 */
#include "assets/asset_lookup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assets/packing.hpp"

namespace ruvo::assets {
namespace {

// A PNG signature followed by the start of an IHDR chunk. The explicit length 16 keeps the
// embedded NUL bytes.
const std::string k_png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string k_replacement = "\xEF\xBF\xBD";

// Builds n replacement characters, so expected outputs can state how many U+FFFD a bad sequence
// yields.
std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += k_replacement;
  }
  return out;
}

// The contents name their file, so a test can tell which entry answered.
PackedCatalogue fixture() {
  PackedCatalogue c;
  c.add("/index.html", "ENTRY PAGE");
  c.add("/assets/index-abc.js", "MAIN SCRIPT");
  c.add("/assets/index-abc.css", "STYLESHEET");
  c.add("/assets/image.dat", k_png + "PICTURE");
  c.add("/favicon.svg", "<svg>FAVICON</svg>");
  c.add("/pwa-192.png", k_png + "ICON");
  c.add("/manifest.webmanifest", "MANIFEST");
  // A key that looks like a system path is served like any other catalogue key.
  c.add("/etc/passwd", "CATALOGUE FILE NAMED LIKE A SYSTEM FILE");
  // The length 9 keeps the NUL inside the key; the literal alone would stop at it.
  c.add(std::string("/secret\0x", 9), "NUL KEY");
  return c;
}

TEST(PercentDecodeLossy, DecodesEscapesAndReplacesIllFormedUtf8) {
  struct Case {
    std::string in, out;
  };
  // The overlong cases give one U+FFFD per byte. C0 can start no sequence, and after E0 or F0 the
  // first continuation byte falls below the narrowed range, so each later byte is stray. A
  // sequence that is cut short gives one U+FFFD for its whole valid prefix.
  const Case cases[] = {
      {"", ""},
      {"plain/path.js", "plain/path.js"},
      {"%61ssets", "assets"},
      {"%2F%2f", "//"},
      {"%", "%"},
      {"%4", "%4"},
      {"a%zz", "a%zz"},
      {"%4g", "%4g"},
      {"%25", "%"},
      {"%2541", "%41"},  // decoded once, never twice
      {"%00", std::string(1, '\0')},
      {"%C3%A9", "\xC3\xA9"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%FF", fffd(1)},
      {"%C3", fffd(1)},
      {"%C3x", fffd(1) + "x"},
      {"%C0%AE%C0%AE", fffd(4)},  // overlong "."
      {"%C0%AF", fffd(2)},        // overlong "/"
      {"%E0%80%AF", fffd(3)},     // overlong "/", three bytes
      {"%F0%80%80%AF", fffd(4)},  // overlong "/", four bytes
      {"%ED%A0%80", fffd(3)},     // surrogate
      {"%F4%90%80%80", fffd(4)},  // past U+10FFFF
      {"%E2%82", fffd(1)},        // cut short: one replacement for the maximal prefix
      {"%E2%82A", fffd(1) + "A"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // raw UTF-8 passes
      {"\x80", fffd(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_lossy(c.in), c.out) << "input: " << c.in;
  }
}

TEST(AssetKey, NormalisesSeparatorsAndKeepsClimbingParts) {
  struct Case {
    std::string in, out;
  };
  // ".." parts are kept as they are, while "..." is an ordinary name.
  const Case cases[] = {
      {"", "/"},
      {".", "/"},
      {"./", "/"},
      {"index.html", "/index.html"},
      {"a//b/./c/", "/a/b/c"},
      {"a\\b\\c", "/a/b/c"},
      {"a/\\/b", "/a/b"},
      {"../x", "/../x"},
      {"a/../../etc/passwd", "/a/../../etc/passwd"},
      {"...", "/..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_key(c.in), c.out) << "input: " << c.in;
  }
}

TEST(MediaType, SvgFirstThenSniffingThenExtension) {
  struct Case {
    std::string path, bytes, type;
  };
  // The order matters: the .svg suffix beats sniffed bytes, sniffed bytes beat the extension, and
  // anything unlisted or without a dot is text/html.
  const Case cases[] = {
      {"icons.svg", "<svg/>", "image/svg+xml"},
      {"icons.svg", k_png, "image/svg+xml"},  // the .svg rule beats sniffing
      {"a/B.SVG", "x", "image/svg+xml"},
      {"pwa.png", k_png, "image/png"},
      {"photo.js", k_png, "image/png"},  // bytes beat the extension
      {"font.woff2", "wOF2....", "font/woff2"},
      {"a.css", "body{}", "text/css"},
      {"a.less", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"a.csv", "1,2", "text/csv"},
      {"a.html", "<p>", "text/html"},
      {"favicon.ico", "", "image/vnd.microsoft.icon"},
      {"a.js", "x", "text/javascript"},
      {"a.mjs", "x", "text/javascript"},
      {"A.JS", "x", "text/javascript"},
      {"a.json", "{}", "application/json"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.mp4", "....", "video/mp4"},
      {"a.bin", "....", "application/octet-stream"},
      {"a.rtf", "{\\rtf", "application/rtf"},
      {"a.txt", "hi", "text/plain"},
      {"manifest.webmanifest", "{}", "text/html"},
      {"chat", "x", "text/html"},
      {"", "x", "text/html"},
      {"v1.2/chat", "x", "text/html"},
      {"a.", "x", "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_type_for(c.path, c.bytes), c.type) << "path: " << c.path;
  }
}

TEST(LookupAsset, ResolvesPathsToCatalogueFilesOnly) {
  struct Case {
    std::string path, body, type;
  };
  const std::string entry = "ENTRY PAGE";
  // The body column shows which file answered. The type column follows the requested path, so
  // several cases pair the entry page with a type other than HTML.
  const Case cases[] = {
      {"/", entry, "text/html"},
      {"", entry, "text/html"},
      {"/index.html", entry, "text/html"},
      {"index.html", entry, "text/html"},
      {"/assets/index-abc.css", "STYLESHEET", "text/css"},
      {"/assets/index-abc.js", "MAIN SCRIPT", "text/javascript"},
      {"/%61ssets/index-abc.js", "MAIN SCRIPT", "text/javascript"},
      {"/assets%2Findex-abc.js", "MAIN SCRIPT", "text/javascript"},
      {"/assets\\index-abc.js", "MAIN SCRIPT", "text/javascript"},
      {"/assets//./index-abc.js", "MAIN SCRIPT", "text/javascript"},
      {"/assets/image.dat", k_png + "PICTURE", "image/png"},
      {"/favicon.svg", "<svg>FAVICON</svg>", "image/svg+xml"},
      {"/pwa-192.png", k_png + "ICON", "image/png"},
      {"/manifest.webmanifest", "MANIFEST", "text/html"},
      {"/settings/", entry, "text/html"},
      {"/chat", entry, "text/html"},
      {"/missing.js", entry, "text/javascript"},
      {"/assets/%FFindex-abc.js", entry, "text/javascript"},  // invalid UTF-8 stays invalid
      // Climbing never resolves: ".." is kept in the key, which then matches nothing.
      {"/../../etc/passwd", entry, "text/html"},
      {"/assets/../etc/passwd", entry, "text/html"},
      {"..%2f..%2fetc%2fpasswd", entry, "text/html"},
      {"%2e%2e/%2e%2e/etc/passwd", entry, "text/html"},
      {"\\..\\..\\etc\\passwd", entry, "text/html"},
      {"/%C0%AE%C0%AE/etc/passwd", entry, "text/html"},
      {"/%C0%AFetc%C0%AFpasswd", entry, "text/html"},
      {"/assets/index-abc.js%00", entry, "text/html"},  // the NUL ends the extension
      {"/secret%00x", "NUL KEY", "text/html"},          // a key may hold any byte; still a key
      {"/etc/passwd", "CATALOGUE FILE NAMED LIKE A SYSTEM FILE", "text/html"},
  };
  auto catalogue = fixture();
  for (const auto& c : cases) {
    const auto found = lookup_asset(catalogue.view(), c.path);
    ASSERT_TRUE(found) << "path: " << c.path << " error: " << found.error();
    EXPECT_EQ(found->bytes, c.body) << "path: " << c.path;
    EXPECT_EQ(found->media_type, c.type) << "path: " << c.path;
    EXPECT_FALSE(found->content_security_policy) << "path: " << c.path;
  }
}

// Each combination of /docs.html and /docs/index.html is built fresh, and every spelling of the
// folder must pick the same file. This shows the .html fallback beating the folder index, with the
// entry page last.
TEST(LookupAsset, FolderAndRouteFallbacksInOrder) {
  struct Case {
    bool with_html, with_index;
    std::string body;
  };
  const Case cases[] = {
      {true, true, "DOCS PAGE"},
      {true, false, "DOCS PAGE"},
      {false, true, "DOCS FOLDER"},
      {false, false, "ENTRY PAGE"},
  };
  for (const auto& c : cases) {
    auto catalogue = fixture();
    if (c.with_html) {
      catalogue.add("/docs.html", "DOCS PAGE");
    }
    if (c.with_index) {
      catalogue.add("/docs/index.html", "DOCS FOLDER");
    }
    // "/docs/" loses its trailing slash and "/%64ocs" decodes to "docs", so all four spellings
    // resolve alike.
    for (const char* path : {"/docs", "/docs/", "docs", "/%64ocs"}) {
      const auto found = lookup_asset(catalogue.view(), path);
      ASSERT_TRUE(found) << path;
      EXPECT_EQ(found->bytes, c.body)
          << path << " html=" << c.with_html << " index=" << c.with_index;
      // The requested path has no extension, so the type is text/html whichever file answered.
      EXPECT_EQ(found->media_type, "text/html") << path;
    }
  }
}

TEST(LookupAsset, FailsWithThePathWhenNothingMatches) {
  PackedCatalogue empty;
  const struct {
    std::string path, error;
  } cases[] = {
      {"/", "asset not found: index.html"},
      {"", "asset not found: index.html"},
      {"/chat/", "asset not found: chat"},
      {"/%61pp.js", "asset not found: app.js"},
  };
  for (const auto& c : cases) {
    const auto found = lookup_asset(empty.view(), c.path);
    ASSERT_FALSE(found) << c.path;
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST(LookupAsset, DamagedStoredBytesAreAnErrorNotGarbage) {
  PackedCatalogue c;
  // The recorded raw size of 100 only sizes the output buffer; these bytes fail to decode
  // regardless.
  c.add_raw("/index.html", "not a brotli stream", 100);
  const auto found = lookup_asset(c.view(), "/");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "asset could not be decompressed: /index.html");

  // A stream that decodes to a different length than recorded is damaged too.
  PackedCatalogue short_by_one;
  // A valid stream of three bytes, recorded as four, decodes short, and the length check turns
  // that into a failure.
  short_by_one.add_raw("/index.html", compress_for_catalogue("abc"), 4);
  EXPECT_FALSE(lookup_asset(short_by_one.view(), "/"));
}

TEST(FindAsset, ExactMatchOnly) {
  auto catalogue = fixture();
  const auto view = catalogue.view();
  ASSERT_NE(find_asset(view, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(view, "/index.html")->key, "/index.html");
  // Keys are compared byte for byte. No case folding, no leading-slash repair and no
  // trailing-slash trimming happen at this level.
  EXPECT_EQ(find_asset(view, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset(view, "index.html"), nullptr);
  EXPECT_EQ(find_asset(view, "/index.htm"), nullptr);
  EXPECT_EQ(find_asset(view, "/index.html/"), nullptr);
  // An empty catalogue span returns nullptr without reading any entry.
  EXPECT_EQ(find_asset(Catalogue{}, "/index.html"), nullptr);
}

}  // namespace
}  // namespace ruvo::assets
