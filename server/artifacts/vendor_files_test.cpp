/*
 * Tests lookup against a throwaway tree holding libraries, a file outside the root, a sibling
 * folder whose name starts like the root's and symlinks leading out of it. They also check the
 * order in which resolve_vendor_dir picks a folder. The last test checks that the build's own
 * vendor copy holds every entry script the pages load, and every module that mermaid's files
 * import by relative path.
 */
#include "artifacts/vendor_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>

namespace ruvo::server::artifacts {
namespace {

namespace fs = std::filesystem;

// Each test gets its own unique temporary folder, made by mkdtemp and removed with everything in
// it when the Tree goes out of scope.
struct Tree {
  fs::path base;
  Tree() {
    std::string t = (fs::temp_directory_path() / "ruvo-vendor-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the string's own buffer is passed.
    base = mkdtemp(t.data());
    fs::create_directories(base / "vendor/react@18.3.1/umd");
    fs::create_directories(base / "vendor/mermaid@11.4.1/dist/chunks/m");
    // The name starts with "vendor", so reaching it through the symlink below tests that lookup's
    // prefix check needs the trailing slash.
    fs::create_directories(base / "vendor-other");
    std::ofstream(base / "vendor/react@18.3.1/umd/react.production.min.js") << "/*react*/";
    std::ofstream(base / "vendor/mermaid@11.4.1/dist/chunks/m/chunk-A.mjs") << "export{}";
    std::ofstream(base / "vendor/mermaid@11.4.1/LICENSE") << "MIT";
    std::ofstream(base / "secret.txt") << "token";
    std::ofstream(base / "vendor-other/x.js") << "x";
    // One symlink to a file and one to a folder, both inside the root but leading out of it; each
    // must be refused.
    fs::create_symlink(base / "secret.txt", base / "vendor/leak.js");
    fs::create_directory_symlink(base / "vendor-other", base / "vendor/other");
  }
  ~Tree() { fs::remove_all(base); }
};

std::string header(const VendorFile& f, const std::string& name) {
  for (const auto& [k, v] : f.headers) {
    if (k == name) {
      return v;
    }
  }
  return {};
}

TEST(VendorFiles, ServesLibrariesWithTheirTypeOpenToAnyOrigin) {
  Tree tree;
  VendorFiles files(tree.base / "vendor");
  // The doubled-slash row must still resolve, and LICENSE, having no extension, must come out as
  // plain text.
  const std::pair<const char*, const char*> found[] = {
      {"/vendor/react@18.3.1/umd/react.production.min.js", "text/javascript; charset=utf-8"},
      {"/vendor/mermaid@11.4.1/dist/chunks/m/chunk-A.mjs", "text/javascript; charset=utf-8"},
      {"/vendor/mermaid@11.4.1//dist/chunks/m/chunk-A.mjs", "text/javascript; charset=utf-8"},
      {"/vendor/mermaid@11.4.1/LICENSE", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, type] : found) {
    auto f = files.lookup(path);
    ASSERT_TRUE(f) << path;
    EXPECT_EQ(header(*f, "Content-Type"), type);
    EXPECT_EQ(header(*f, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(header(*f, "Access-Control-Allow-Origin"), "*");
    // header() returns "" for a missing name, so this asserts that no credentials header is sent.
    EXPECT_EQ(header(*f, "Access-Control-Allow-Credentials"), "");
    EXPECT_EQ(header(*f, "X-Content-Type-Options"), "nosniff");
  }
}

TEST(VendorFiles, NeverLeavesItsFolder) {
  Tree tree;
  VendorFiles files(tree.base / "vendor");
  // One path per rejection rule: climbing segments, a "." segment, both symlinks, a folder, the
  // bare prefix with and without its slash, a wrong prefix, a path outside, backslashes, a NUL
  // before a real file's suffix and a file that does not exist.
  for (const std::string& path : std::vector<std::string>{
           "/vendor/../secret.txt",
           "/vendor/react@18.3.1/../../secret.txt",
           "/vendor/./react@18.3.1/umd/react.production.min.js",
           "/vendor/leak.js",     // symlink to a file outside
           "/vendor/other/x.js",  // symlinked folder outside
           "/vendor/react@18.3.1/umd",
           "/vendor/",
           "/vendor",
           "/vendorx/react@18.3.1/umd/react.production.min.js",
           "/secret.txt",
           "/vendor/react@18.3.1\\umd\\react.production.min.js",
           std::string("/vendor/react@18.3.1/umd/react.production.min.js") + '\0' + ".png",
           "/vendor/nothing.js",
       }) {
    EXPECT_FALSE(files.lookup(path)) << path;
  }
  // A root that does not exist leaves m_root empty, so lookup returns nothing for any path.
  EXPECT_FALSE(VendorFiles(tree.base / "missing").lookup("/vendor/x.js"));
}

TEST(VendorFiles, FolderComesFromTheVariableThenBesideTheProgram) {
  Tree tree;
  EXPECT_EQ(resolve_vendor_dir("/opt/v", tree.base), fs::path("/opt/v"));
  EXPECT_EQ(resolve_vendor_dir(nullptr, tree.base), tree.base / "vendor");
  // An empty variable counts as unset, just like null.
  EXPECT_EQ(resolve_vendor_dir("", tree.base), tree.base / "vendor");
  // "vendor-other" has no vendor subfolder, so the result is the build default and not a path
  // under it.
  EXPECT_NE(resolve_vendor_dir(nullptr, tree.base / "vendor-other"),
            tree.base / "vendor-other" / "vendor");
}

}  // namespace
}  // namespace ruvo::server::artifacts

namespace ruvo::server::artifacts {
namespace {

// The build's own copy: every entry point the preview pages load is there, and every module
// that mermaid imports resolves inside the copied folder.
TEST(VendorFiles, BuildCopiesWhatPagesLoad) {
  // Null and an empty exe_dir skip the first two choices, so this always reads the build's default
  // folder.
  VendorFiles files(resolve_vendor_dir(nullptr, {}));
  for (const char* path :
       {"/vendor/marked@12.0.2/marked.min.js", "/vendor/react@18.3.1/umd/react.production.min.js",
        "/vendor/react-dom@18.3.1/umd/react-dom.production.min.js",
        "/vendor/@babel/standalone@7.24.7/babel.min.js",
        "/vendor/mermaid@11.4.1/dist/mermaid.esm.min.mjs"}) {
    EXPECT_TRUE(files.lookup(path)) << path;
  }
  // Captures the quoted specifier after `from`, `import` or `import(`, but only relative ones
  // starting with ./ or ../; bare package names are not checked.
  const std::regex import_re(R"re((?:from|import)\s*\(?\s*"(\.{1,2}/[^"]+)")re");
  int modules = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(files.root() / "mermaid@11.4.1" / "dist")) {
    if (entry.path().extension() != ".mjs") {
      continue;
    }
    ++modules;
    std::ifstream in(entry.path());
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(src.begin(), src.end(), import_re), end; it != end; ++it) {
      // Each specifier resolves against the folder of the importing file, as module imports do.
      auto target = fs::weakly_canonical(entry.path().parent_path() / (*it)[1].str());
      EXPECT_TRUE(fs::is_regular_file(target)) << entry.path() << " imports " << (*it)[1];
    }
  }
  // Requiring more than one module keeps the loop from passing after checking nothing.
  EXPECT_GT(modules, 1);
}

}  // namespace
}  // namespace ruvo::server::artifacts
