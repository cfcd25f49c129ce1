/*
 * Tests the page-script builder and the invoke key: the injection order and filled placeholders,
 * rejection of settings that could end a quoted literal, the escaped backslash separator, and the
 * key's length, alphabet and per-call difference.
 */
#include "scripts.hpp"

#include <gtest/gtest.h>

namespace ruvo::bridge {
namespace {

TEST(InjectedScripts, BridgeFirstWithSettingsFilledInThenServices) {
  auto scripts = injected_scripts({"abc123", "ruvo", "/", ":", false});
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_NE(scripts[0].find("var KEY = 'abc123';"), std::string::npos);
  EXPECT_NE(scripts[0].find("__HOST_INTERNALS__"), std::string::npos);
  // Any '@' left would mean a placeholder survived replacement.
  EXPECT_EQ(scripts[0].find('@'), std::string::npos);  // no placeholder left
  EXPECT_NE(scripts[1].find("__HOST_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
  EXPECT_NE(scripts[2].find("data-host-drag-region"), std::string::npos);
  EXPECT_NE(scripts[3].find("plugin:shell|open"), std::string::npos);
  EXPECT_NE(scripts[4].find("plugin:dialog|message"), std::string::npos);
  // rfind with position 0 only matches at the very start, so this checks the script does not begin
  // with the freeze when the flag is off.
  EXPECT_EQ(scripts[0].rfind("Object.freeze(Object.prototype)", 0), std::string::npos);
  auto frozen = injected_scripts({"k", "ruvo", "/", ":", true});
  EXPECT_EQ(frozen[0].rfind("Object.freeze(Object.prototype);", 0), 0u);
}

TEST(InjectedScripts, RefusesSettingsThatCouldBreakOutOfTheLiteral) {
  // A quote in the key and a backslash in the handler name are each rejected by checked with
  // invalid_argument.
  EXPECT_THROW(injected_scripts({"a'b", "ruvo", "/", ":", false}), std::invalid_argument);
  EXPECT_THROW(injected_scripts({"k", "x\\", "/", ":", false}), std::invalid_argument);
  // The Windows separator is written escaped.
  auto win = injected_scripts({"k", "ruvo", "\\", ";", false});
  EXPECT_NE(win[0].find("sep: '\\\\'"), std::string::npos);
}

TEST(InvokeKey, IsLongHexAndDiffersPerCall) {
  auto a = make_invoke_key(), b = make_invoke_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two 128-bit draws being equal is treated as a failure of the random source.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ruvo::bridge
