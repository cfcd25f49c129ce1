// The generator run at build time over a folder (see make_fixture.py) whose names are hostile to
// a naive source writer (quotes, backslashes, an octal-looking name, non-ASCII, "?" and
// "#"), plus an empty file and a binary one; the generated source is compiled into this test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "assets/app_protocol.hpp"
#include "assets/asset_lookup.hpp"

namespace ruvo::assets {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetGenerator, EveryFileRoundTripsUnderItsKey) {
  const fs::path root = RUVO_ASSET_FIXTURE_DIR;
  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      expected.insert("/" + entry.path().lexically_relative(root).generic_string());
    }
  }
  ASSERT_EQ(expected.size(), 9u);
  std::set<std::string> keys;
  for (const Asset& asset : embedded_catalogue()) {
    keys.insert(std::string(asset.key));
    const auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read_file(root / std::string(asset.key).substr(1))) << asset.key;
  }
  EXPECT_EQ(keys, expected);
}

TEST(AssetGenerator, OddNamesAreReachableThroughTheLookup) {
  const struct {
    const char* path;
    const char* body;
    const char* type;
  } cases[] = {
      {"/a%20%22quoted%22%20name.txt", "quoted", "text/plain"},
      {"/9%5C101.txt", "<p>fixture entry</p>", "text/plain"},  // "\" splits the name
      {"/%C3%B1and%C3%BA.css", "body{color:#d92d20}", "text/css"},
      {"/x%3Fy%23z.html", "<p>query-like name</p>", "text/html"},
      {"/sub/dir/deep.json", "{\"deep\":true}", "application/json"},
      {"/empty.txt", "", "text/plain"},
      {"/pic.png", nullptr, "image/png"},
  };
  for (const auto& c : cases) {
    const auto found = lookup_asset(embedded_catalogue(), c.path);
    ASSERT_TRUE(found) << c.path;
    if (c.body != nullptr) {
      EXPECT_EQ(found->bytes, c.body) << c.path;
    }
    EXPECT_EQ(found->media_type, c.type) << c.path;
  }
  // A "\" in a file name cannot be asked for, since it separates parts; the entry page answers.
  EXPECT_EQ(lookup_asset(embedded_catalogue(), "/back%5Cslash.js")->bytes, "<p>fixture entry</p>");
  // "?" and "#" in an address cut it: only the encoded forms reach such a file.
  const auto response = handle_app_request(
      embedded_catalogue(), platform::SchemeRequest{"app://localhost/x?y#z.html", "GET"},
      "app://localhost");
  EXPECT_EQ(response.body, "<p>fixture entry</p>");
}

}  // namespace
}  // namespace ruvo::assets
