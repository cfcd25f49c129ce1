// The catalogue compiled into this build against the web build it was generated from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "assets/app_protocol.hpp"
#include "assets/asset_lookup.hpp"

namespace ruvo::assets {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes. A file that cannot be opened yields an empty string, which then
// fails the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes through app_protocol_handler, so responses use the platform's app origin and the embedded
// catalogue.
platform::SchemeResponse serve(const std::string& path) {
  return app_protocol_handler()(platform::SchemeRequest{"app://localhost" + path, "GET"});
}

// Returns "(absent)" for a missing header, so a check can assert absence with a plain equality.
std::string header(const platform::SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) {
      return v;
    }
  }
  return "(absent)";
}

TEST(EmbeddedCatalogue, HoldsEveryFileOfTheWebBuildByteForByte) {
  const fs::path dist = RUVO_WEB_DIST_DIR;
  std::set<std::string> on_disk;
  // lexically_relative plus generic_string gives "/" separators, the same form the catalogue keys
  // use.
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
    }
  }
  std::set<std::string> embedded;
  std::string previous;
  for (const Asset& asset : embedded_catalogue()) {
    // previous starts empty, so the first key must be non-empty. Strict less-than over the whole
    // walk means the keys are sorted and unique.
    EXPECT_LT(previous, asset.key) << "catalogue must be sorted and unique";
    previous = std::string(asset.key);
    embedded.insert(std::string(asset.key));
    // Keeps each stored stream under the raw size plus 64 bytes, so overhead stays small even for
    // data that does not shrink.
    EXPECT_LT(asset.size, asset.raw_size + 64) << asset.key;
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    // Compared as a flag: a mismatch of a bundle would print a megabyte of script.
    EXPECT_TRUE(*bytes == read_file(dist / std::string(asset.key).substr(1))) << asset.key;
  }
  // Set equality catches both files missing from the catalogue and entries with no file on disk.
  EXPECT_EQ(embedded, on_disk);
  for (const char* fixed :
       {"/index.html", "/sw.js", "/manifest.webmanifest", "/favicon.svg", "/app-icon.svg",
        "/logo-ruvo.svg", "/icons.svg", "/pwa-192.png", "/pwa-512.png"}) {
    EXPECT_TRUE(embedded.count(fixed)) << fixed;
  }
}

TEST(EmbeddedCatalogue, ServesTheEntryPageAndWhatItReferences) {
  const auto page = serve("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Content-Type"), "text/html");
  EXPECT_EQ(header(page, "Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(header(page, "Content-Security-Policy"), "(absent)");
  EXPECT_NE(page.body.find("<html lang=\"es\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>ruvo — tu asistente de IA</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos);

  std::smatch m;
  // The script and stylesheet names carry a build hash, so they are taken from the served page
  // rather than written here.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("src=\"(/assets/index-[^\"]+\\.js)\"")));
  const auto script = serve(m[1].str());
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("href=\"(/assets/index-[^\"]+\\.css)\"")));
  EXPECT_EQ(header(serve(m[1]), "Content-Type"), "text/css");

  EXPECT_EQ(header(serve("/pwa-512.png"), "Content-Type"), "image/png");
  EXPECT_EQ(header(serve("/icons.svg"), "Content-Type"), "image/svg+xml");
  EXPECT_EQ(header(serve("/sw.js"), "Content-Type"), "text/javascript");
  // The manifest matches no signature and no table entry, so it is served as text/html.
  EXPECT_EQ(header(serve("/manifest.webmanifest"), "Content-Type"), "text/html");
  // /chat has no file, so it falls back to the entry page.
  EXPECT_EQ(serve("/chat").body, page.body);
}

}  // namespace
}  // namespace ruvo::assets
