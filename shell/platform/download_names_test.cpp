/*
 * Checks the two helpers that decide where a download lands: safe_download_name, which turns a
 * page's suggested name into one plain file name, and unused_path, which picks a path in a folder
 * that no existing entry occupies, not even a dangling link.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "downloads.hpp"

namespace ruvo::platform {
namespace {

TEST(DownloadNames, SuggestedNamesBecomeOneSafeFileName) {
  const struct {
    std::string suggested;
    std::string name;
  } cases[] = {
      {"informe.pdf", "informe.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\notas.txt", "notas.txt"},
      {".oculto", "oculto"},
      {"  espacios  ", "espacios"},
      {"línea\nnueva\t.md", "línea_nueva_.md"},
      {"", "descarga"},
      {"..", "descarga"},
      {"carpeta/", "descarga"},
      {"año 2026 — resumen.xlsx", "año 2026 — resumen.xlsx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_download_name(c.suggested), c.name) << testing::PrintToString(c.suggested);
  }
  // 300 stem bytes plus ".docx" make 305 bytes, so the result must shrink to 200 and still keep
  // the extension.
  const std::string longest = safe_download_name(std::string(300, 'n') + ".docx");
  EXPECT_LE(longest.size(), 200u);
  EXPECT_TRUE(longest.ends_with(".docx"));
  // 199 'a' plus three two-byte 'ñ' make 205 bytes, and a 200-byte cut falls inside the first 'ñ',
  // which must then be dropped whole.
  const std::string cut = safe_download_name(std::string(199, 'a') + "ñññ");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("a") || cut.ends_with("ñ")) << cut;  // never half a character
}

TEST(DownloadNames, ExistingFilesAreNeverReplaced) {
  // mkdtemp fills in the Xs in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/ruvo-downloads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  EXPECT_EQ(unused_path(folder, "a.txt"), folder + "/a.txt");
  std::ofstream(folder + "/a.txt") << "x";
  std::ofstream(folder + "/a (2).txt") << "x";
  std::ofstream(folder + "/sin") << "x";
  std::filesystem::create_symlink("/nonexistent", folder + "/enlace.txt");
  EXPECT_EQ(unused_path(folder, "a.txt"), folder + "/a (3).txt");
  EXPECT_EQ(unused_path(folder, "sin"), folder + "/sin (2)");
  // A dangling link is still a name in use: writing through it would land elsewhere.
  EXPECT_EQ(unused_path(folder, "enlace.txt"), folder + "/enlace (2).txt");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ruvo::platform
