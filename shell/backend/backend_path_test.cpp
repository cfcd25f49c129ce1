/*
 * Checks backend_path against a table of executable, name and naming inputs, covering the
 * one-level "deps" skip, appended ".exe" suffixes and inputs without a directory part. Each row
 * either expects an exact path or the fixed failure text.
 */
#include "backend/backend_path.hpp"

#include <gtest/gtest.h>

namespace ruvo::backend {
namespace {

struct Case {
  const char* executable;
  const char* name;
  Naming naming;
  // A null expected value marks a row where backend_path must fail.
  const char* expected;  // nullptr: the rule must fail
};

TEST(BackendPath, FollowsTheRuleTable) {
  // "/opt/deps/sub" keeps its "deps" because only the last directory is compared, and
  // "ruvo-backend.exe.bak" gains ".exe" because its extension is ".bak".
  const Case cases[] = {
      {"/opt/ruvo/ruvo", "ruvo-backend", Naming::Posix, "/opt/ruvo/ruvo-backend"},
      {"/opt/ruvo/deps/ruvo", "ruvo-backend", Naming::Posix, "/opt/ruvo/ruvo-backend"},
      {"/opt/deps/sub/ruvo", "ruvo-backend", Naming::Posix, "/opt/deps/sub/ruvo-backend"},
      {"/opt/mydeps/ruvo", "ruvo-backend", Naming::Posix, "/opt/mydeps/ruvo-backend"},
      {"/ruvo", "ruvo-backend", Naming::Posix, "/ruvo-backend"},
      {"/opt/ruvo/ruvo", "ruvo.backend", Naming::Posix, "/opt/ruvo/ruvo.backend"},
      {"C:/Program Files/ruvo/ruvo.exe", "ruvo-backend", Naming::Windows,
       "C:/Program Files/ruvo/ruvo-backend.exe"},
      {"C:/ruvo/target/deps/ruvo.exe", "ruvo-backend", Naming::Windows,
       "C:/ruvo/target/ruvo-backend.exe"},
      {"C:/ruvo/ruvo.exe", "ruvo.backend", Naming::Windows, "C:/ruvo/ruvo.backend.exe"},
      {"C:/ruvo/ruvo.exe", "ruvo-backend.exe", Naming::Windows, "C:/ruvo/ruvo-backend.exe"},
      {"C:/ruvo/ruvo.exe", "ruvo-backend.exe.bak", Naming::Windows,
       "C:/ruvo/ruvo-backend.exe.bak.exe"},
      {"ruvo", "ruvo-backend", Naming::Posix, nullptr},
      {"", "ruvo-backend", Naming::Posix, nullptr},
      {"/", "ruvo-backend", Naming::Posix, nullptr},
  };
  for (const Case& c : cases) {
    platform::Result<std::string> got = backend_path(c.executable, c.name, c.naming);
    if (c.expected == nullptr) {
      ASSERT_FALSE(got.ok()) << c.executable;
      EXPECT_EQ(got.error(), "current executable path has no parent");
    } else {
      // The error text is streamed only on failure, to show why a valid row failed.
      ASSERT_TRUE(got.ok()) << c.executable << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.executable << " + " << c.name;
    }
  }
}

}  // namespace
}  // namespace ruvo::backend
