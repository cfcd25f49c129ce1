/*
 * Checks the configuration rules on hand-built environments, so the real process environment is
 * never read or changed: data directory precedence, port parsing, and the bounded connection
 * settings with their exact error sentence.
 */
#include "core/config.h"

#include <gtest/gtest.h>

namespace ruvo::server {
namespace {

TEST(Config, DataDirectoryRule) {
  struct Case {
    Environment env;
    std::string want;
  } cases[] = {
      {{{"RUVO_DATA_DIR", "/d"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/d"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/ruvo"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/ruvo"},
      {{{"HOME", "/h"}}, "/h/.local/share/ruvo"},
  };
  for (const auto& c : cases) {
    auto d = data_dir_from(c.env);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value(), c.want);
  }
  // An empty environment has none of the three variables, so there is no directory.
  EXPECT_FALSE(data_dir_from({}).ok());
}

TEST(Config, PortMustBeANumber) {
  Environment env{{"HOME", "/h"}};
  // Only HOME is needed for a valid config; "/nowhere" serves as the executable directory.
  EXPECT_EQ(config_from(env, "/nowhere").value().port, 8000);
  // " 80" fails because from_chars does not skip spaces; "70000" is above 65535.
  for (const char* bad : {"x", "80x", "-1", "70000", " 80"}) {
    env["RUVO_PORT"] = bad;
    EXPECT_FALSE(config_from(env, "/nowhere").ok()) << bad;
  }
  env["RUVO_PORT"] = "0";
  EXPECT_EQ(config_from(env, "/nowhere").value().port, 0);
}

TEST(Config, ConnectionRulesAreBoundedNumbers) {
  Environment env{{"HOME", "/h"}};
  auto plain = config_from(env, "/nowhere").value();
  EXPECT_EQ(plain.max_connections_per_address, 64u);
  EXPECT_EQ(plain.request_deadline_s, 30);
  env["RUVO_MAX_CONNECTIONS_PER_ADDRESS"] = "2000";
  env["RUVO_REQUEST_DEADLINE_S"] = "2";
  auto set = config_from(env, "/nowhere").value();
  EXPECT_EQ(set.max_connections_per_address, 2000u);
  EXPECT_EQ(set.request_deadline_s, 2);
  // The last value overflows long long and gets the same sentence as the values out of range.
  for (const char* bad : {"0", "-3", "ten", "5s", "99999999999999999999"}) {
    Environment e{{"HOME", "/h"}, {"RUVO_REQUEST_DEADLINE_S", bad}};
    auto r = config_from(e, "/nowhere");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "RUVO_REQUEST_DEADLINE_S must be a whole number between 1 and 3600.");
  }
}

}  // namespace
}  // namespace ruvo::server
