/*
 * Checks handle_app_request over small packed catalogues. Each case builds a request, runs it
 * through the handler and compares the status, the body and the exact header list. Expected bodies
 * are read back through find_asset and decompress_asset, so they do not depend on how
 * PackedCatalogue stores bytes. The cases cover cutting the query and fragment, addresses outside
 * the internal origin, fallbacks to the entry page, ignored methods, both failure kinds and the
 * origin header.
 */
#include "assets/app_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assets/asset_lookup.hpp"
#include "assets/packing.hpp"

namespace ruvo::assets {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Passed as app_origin, so the expected Access-Control-Allow-Origin value equals the internal
// origin; only the last case passes a different one.
constexpr std::string_view k_origin = "app://localhost";

PackedCatalogue fixture() {
  PackedCatalogue c;
  c.add("/index.html", "<!doctype html><div id=\"root\"></div>");
  c.add("/assets/index-abc.js", "console.log('main')");
  c.add("/assets/index-abc.css", "body{margin:0}");
  c.add("/manifest.webmanifest", "{\"name\":\"ruvo\"}");
  return c;
}

// A file the fixture lacks gives a marker string, so a wrong file name shows up as a body
// mismatch.
std::string lookup_body(Catalogue catalogue, std::string_view key) {
  const Asset* asset = find_asset(catalogue, key);
  return asset == nullptr ? std::string("(no such fixture file)") : *decompress_asset(*asset);
}

// The method defaults to GET; only MethodIsNotExamined passes others.
platform::SchemeResponse get(Catalogue catalogue, std::string uri, std::string method = "GET") {
  return handle_app_request(catalogue, platform::SchemeRequest{std::move(uri), std::move(method)},
                            k_origin);
}

TEST(AppProtocol, AnswersFromTheCatalogueWithExactlyTwoHeaders) {
  struct Case {
    std::string uri, file, type;
  };
  // The type column follows the requested path, not the file served. For example, "missing.js"
  // gets the entry page as text/javascript. The manifest's extension is not in the table, so it
  // gets text/html.
  const Case cases[] = {
      {"app://localhost/", "/index.html", "text/html"},
      {"app://localhost", "/index.html", "text/html"},
      {"app://localhost/index.html?x#y", "/index.html", "text/html"},
      {"app://localhost/assets/index-abc.css?v=2#top", "/assets/index-abc.css", "text/css"},
      {"app://localhost/assets/index-abc.css#a?b", "/assets/index-abc.css", "text/css"},
      {"app://localhost/settings/", "/index.html", "text/html"},
      {"app://localhost/%61ssets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"app://localhost/missing.js", "/index.html", "text/javascript"},
      {"app://localhost/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      {"app://localhost/../../etc/passwd", "/index.html", "text/html"},
      {"app://localhost/..%2f..%2fetc%2fpasswd", "/index.html", "text/html"},
      // The path is only taken after the internal origin; anything else is the entry page.
      {"app://localhost?/assets/index-abc.js", "/index.html", "text/html"},
      {"app://localhost#/assets/index-abc.js", "/index.html", "text/html"},
      {"https://example.com/assets/index-abc.js", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  auto catalogue = fixture();
  const auto view = catalogue.view();
  for (const auto& c : cases) {
    const auto response = get(view, c.uri);
    EXPECT_EQ(response.status, 200) << c.uri;
    const auto expected = lookup_body(view, c.file);
    EXPECT_EQ(response.body, expected) << c.uri;
    // Comparing the whole vector also fixes the header order and rules out a
    // Content-Security-Policy header, which this catalogue never sets.
    EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", "app://localhost"},
                                         {"Content-Type", c.type}}))
        << c.uri;
  }
}

TEST(AppProtocol, MethodIsNotExamined) {
  auto catalogue = fixture();
  // The empty method string shows that even a missing verb still reaches the lookup.
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", ""}) {
    const auto response = get(catalogue.view(), "app://localhost/assets/index-abc.js", method);
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.body, "console.log('main')") << method;
  }
}

TEST(AppProtocol, FailuresAre500PlainTextWithTheSameOriginHeader) {
  PackedCatalogue empty;
  // With nothing in the catalogue, every fallback misses. The message holds the decoded path with
  // its leading slash cut, hence "chat".
  auto response = get(empty.view(), "app://localhost/chat");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset not found: chat");
  EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", "app://localhost"},
                                       {"Content-Type", "text/plain"}}));

  PackedCatalogue damaged;
  // Three bytes that are not a Brotli stream, recorded as 10 raw bytes, fail to decompress. The
  // origin header survives because the error path trims the headers back to the first one.
  damaged.add_raw("/index.html", "\xFF\xFF\xFF", 10);
  response = get(damaged.view(), "app://localhost/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "asset could not be decompressed: /index.html");
  EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", "app://localhost"},
                                       {"Content-Type", "text/plain"}}));
}

TEST(AppProtocol, OriginHeaderIsTheGivenAppOrigin) {
  auto catalogue = fixture();
  // The header takes the app_origin argument, while the path is still parsed against
  // k_internal_origin.
  const auto response = handle_app_request(
      catalogue.view(), platform::SchemeRequest{"app://localhost/", "GET"}, "http://app.localhost");
  ASSERT_FALSE(response.headers.empty());
  EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                                      "http://app.localhost"}));
}

}  // namespace
}  // namespace ruvo::assets
