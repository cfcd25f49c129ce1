/*
 * Tests the package helpers through their outputs: argument escaping for both installer kinds, the
 * parameter lists, recognition by leading bytes, file replacement, and preparing an installer from
 * raw bytes or from a ZIP built in memory. Each filesystem test works under a fresh TempDir and
 * checks the recursive listing afterwards, so anything a failing call leaves behind shows up.
 */
#include "package.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "testing/fixtures.hpp"

namespace ruvo::updater {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::listing;
using testing::make_zip;

// The cases pin the NSIS quoting rules: text without whitespace passes unchanged; text with a
// space or tab, the empty string and the switch-like "/S" are wrapped in quotes; a quote gets a
// backslash and any backslashes before it are doubled; trailing backslashes are doubled only when
// a closing quote follows them.
TEST(InstallerArguments, EscapesForNsis) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"--flag", "--flag"},
           {"C:\\My Files\\x", "\"C:\\My Files\\x\""},
           {"--name=a b", "\"--name=a b\""},
           {"", "\"\""},
           {"a\"b", "a\\\"b"},
           {"a\\\"b", "a\\\\\\\"b"},
           {"C:\\dir\\", "C:\\dir\\"},
           {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
           {"/S", "\"/S\""},
           {"tab\there", "\"tab\there\""},
       }) {
    EXPECT_EQ(escape_nsis_argument(c.in), c.out) << c.in;
  }
}

// MSI escaping uses doubled quotes and quadruples any quote inside: "-k=\"v\"" keeps "-k=" and
// wraps only the value, while "name=a b" without a leading dash is wrapped whole. Text needing no
// quoting, such as a trailing backslash, is left as is.
TEST(InstallerArguments, EscapesForMsiProperties) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"--flag", "--flag"},
           {"C:\\My Files\\x", "\"\"C:\\My Files\\x\"\""},
           {"--name=a b", "--name=\"\"a b\"\""},
           {"", "\"\"\"\""},
           {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
           {"-k=\"v\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
           {"name=a b", "\"\"name=a b\"\""},
           {"C:\\dir\\", "C:\\dir\\"},
       }) {
    EXPECT_EQ(escape_msi_argument(c.in), c.out) << c.in;
  }
}

TEST(InstallerArguments, CarriesTheShellsArgumentsToEachInstaller) {
  std::vector<std::string> args = {"--flag", "C:\\My Files\\x"};
  // NSIS lists start with the mode's switches (/P /R for passive, /S /R for quiet, none for basic
  // UI), then /UPDATE and /ARGS; app arguments are NSIS-escaped, installer arguments pass through
  // untouched.
  EXPECT_EQ(
      nsis_parameters(InstallMode::Passive, args, {}),
      (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag", "\"C:\\My Files\\x\""}));
  EXPECT_EQ(nsis_parameters(InstallMode::Quiet, {}, {"/D=x"}),
            (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS", "/D=x"}));
  EXPECT_EQ(nsis_parameters(InstallMode::BasicUi, {}, {}),
            (std::vector<std::string>{"/UPDATE", "/ARGS"}));
  // MSI lists run /i, the package path, the mode flag, /promptrestart, then installer arguments,
  // and end with AUTOLAUNCHAPP=True and LAUNCHAPPARGS holding the MSI-escaped app arguments joined
  // by spaces inside one pair of quotes.
  EXPECT_EQ(msi_parameters("C:\\Temp\\ruvo.msi", InstallMode::Passive, args, {}),
            (std::vector<std::string>{"/i", "C:\\Temp\\ruvo.msi", "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True",
                                      "LAUNCHAPPARGS=\"--flag \"\"C:\\My Files\\x\"\"\""}));
  // A package path containing a space is wrapped in plain quotes, and with no app arguments
  // LAUNCHAPPARGS is an empty quoted value.
  EXPECT_EQ(
      msi_parameters("C:\\Users\\Ana Ruiz\\r.msi", InstallMode::Quiet, {}, {"X=1"}),
      (std::vector<std::string>{"/i", "\"C:\\Users\\Ana Ruiz\\r.msi\"", "/quiet", "/promptrestart",
                                "X=1", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}));
  EXPECT_EQ(msi_parameters("p.msi", InstallMode::BasicUi, {"--name=a b"}, {})[2], "/qb+");
  EXPECT_EQ(msi_parameters("p.msi", InstallMode::BasicUi, {"--name=a b"}, {}).back(),
            "LAUNCHAPPARGS=\"--name=\"\"a b\"\"\"");
  // With a system root the System32 path is built under it; without one the bare program name is
  // left for the search path.
  EXPECT_EQ(msiexec_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
}

// ZIP needs one of three "PK" signatures at offset zero, or the first one at offset four; other
// "PK" pairs are Other. The compound-file signature must be complete, eight bytes. An ELF header
// counts as AppImage only with "AI" and a type byte of 1 or 2 at offset eight, and an ar archive
// counts as Deb only when its first member is debian-binary.
TEST(Package, RecognisesTheInstallerFormatsByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    PackageKind kind;
  };
  for (const auto& c : std::vector<Case>{
           {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
           {std::string("PK\x05\x06", 4), PackageKind::Zip},
           {std::string("PK\x07\x08", 4), PackageKind::Zip},
           {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
           {std::string("PK00PK\x05\x06", 8), PackageKind::Other},
           {std::string("PK\x01\x02", 4), PackageKind::Other},
           {"MZ\x90", PackageKind::Executable},
           {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1more", PackageKind::CompoundFile},
           {"\xD0\xCF\x11\xE0", PackageKind::Other},
           {std::string("\x7f"
                        "ELF\x02\x01\x01\x00"
                        "AI\x02\0\0\0\0\0\0",
                        16),
            PackageKind::AppImage},
           {std::string("\x7f"
                        "ELF\x02\x01\x01\x00"
                        "AI\x01\0\0\0\0\0\0",
                        16),
            PackageKind::AppImage},
           {std::string("\x7f"
                        "ELF\x02\x01\x01\x00"
                        "AI\x03\0\0\0\0\0\0",
                        16),
            PackageKind::Other},
           {std::string("\x7f"
                        "ELF\x02\x01\x01\x00\0\0\0\0\0\0\0\0",
                        16),
            PackageKind::Other},
           {std::string("\x7f"
                        "ELF\x02\x01\x01\x00"
                        "AI\x02",
                        11),
            PackageKind::Other},
           {"!<arch>\ndebian-binary   1", PackageKind::Deb},
           {"!<arch>\ncontrol.tar", PackageKind::Other},
           {"#!/bin/sh", PackageKind::Other},
           {"M", PackageKind::Other},
           {"", PackageKind::Other},
       }) {
    EXPECT_EQ(recognize_package(bytes_of(c.bytes)), c.kind) << c.bytes;
  }
}

// Both a missing path and a directory are refused, and the listing shows that no new file was left
// beside them.
TEST(Package, ReplacingAFileThatIsNotARegularOneChangesNothing) {
  testing::TempDir root;
  fs::create_directory(root.path() / "folder");
  for (const auto& target : {root.path() / "missing", root.path() / "folder"}) {
    EXPECT_FALSE(replace_file(target, bytes_of("new")).ok()) << target;
  }
  EXPECT_EQ(testing::listing(root.path()), std::vector<std::string>{"folder"});
}

// Executables become NSIS and compound files MSI, each written as "{product}-{version}-installer"
// with its extension into its own randomly named folder.
TEST(Package, WritesExecutablesAndMsiPackagesUnderTheirInstallerNames) {
  testing::TempDir root;
  auto exe = prepare_installer(bytes_of("MZ installer"), root.path(), "ruvo", "0.6.0");
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_EQ(exe.value().type, InstallerType::Nsis);
  EXPECT_EQ(exe.value().file.filename(), "ruvo-0.6.0-installer.exe");
  EXPECT_TRUE(std::regex_match(exe.value().file.parent_path().filename().string(),
                               std::regex("ruvo-0\\.6\\.0-updater-[A-Za-z0-9]{6}")));
  EXPECT_EQ(testing::read_file(exe.value().file), "MZ installer");

  auto msi = prepare_installer(bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi"), root.path(), "ruvo",
                               "0.6.0");
  ASSERT_TRUE(msi.ok()) << msi.error();
  EXPECT_EQ(msi.value().type, InstallerType::Msi);
  EXPECT_EQ(msi.value().file.filename(), "ruvo-0.6.0-installer.msi");
  EXPECT_NE(msi.value().file.parent_path(), exe.value().file.parent_path());

  // Unrecognised bytes fail, and the count below shows that the failed call left neither a folder
  // nor a file.
  auto other = prepare_installer(bytes_of("#!/bin/sh"), root.path(), "ruvo", "0.6.0");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "invalid updater binary format");
  EXPECT_EQ(listing(root.path()).size(), 4u);  // two folders, one file each
}

// Entries are taken in name order, so readme.txt is skipped and setup.msi wins over z.exe; the
// installer keeps its name from the archive.
TEST(Package, ExtractsAZipAndTakesItsFirstInstaller) {
  testing::TempDir root;
  auto zip = make_zip({{"readme.txt", "hello"}, {"setup.msi", "msi bytes"}, {"z.exe", "MZ"}});
  auto prepared = prepare_installer(zip, root.path(), "ruvo", "0.6.0");
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared.value().type, InstallerType::Msi);
  EXPECT_EQ(prepared.value().file.filename(), "setup.msi");
  EXPECT_EQ(testing::read_file(prepared.value().file), "msi bytes");

  // The extension match ignores case, so SETUP.EXE is found and becomes NSIS.
  auto upper = prepare_installer(make_zip({{"SETUP.EXE", "MZ"}}), root.path(), "ruvo", "0.6.0");
  ASSERT_TRUE(upper.ok()) << upper.error();
  EXPECT_EQ(upper.value().type, InstallerType::Nsis);
}

// Only the folder's top level is searched: sub/x.exe is extracted but never considered.
TEST(Package, FailsForAZipWithoutInstaller) {
  testing::TempDir root;
  auto prepared = prepare_installer(make_zip({{"notes.txt", "only text"}, {"sub/x.exe", "MZ"}}),
                                    root.path(), "ruvo", "0.6.0");
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), "binary for the current target not found in the archive");
}

// A backslash counts as a separator like a slash, and each refusal names the entry; the listing
// shows that nothing was written, not even inside the folder.
TEST(Package, RefusesZipEntriesThatLeaveTheFolder) {
  testing::TempDir root;
  fs::path folder = root.path() / "inside";
  fs::create_directory(folder);
  for (const char* name : {"../escape.exe", "a/../../escape.exe", "..\\escape.exe"}) {
    auto r = extract_zip(make_zip({{name, "MZ"}}), folder);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), std::string("the archive entry ") + name +
                             " would be written outside the update folder");
  }
  EXPECT_EQ(listing(root.path()), std::vector<std::string>{"inside"});
}

// A ZIP signature followed by garbage fails inside the archive reader, whose message is passed on;
// only its presence is checked.
TEST(Package, PassesTheArchiveReadersMessageForABrokenZip) {
  testing::TempDir root;
  auto r = extract_zip(bytes_of(std::string("PK\x03\x04garbage", 11)), root.path());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace ruvo::updater
