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
  EXPECT_FALSE(data_dir_from({}).ok());
}

TEST(Config, PortMustBeANumber) {
  Environment env{{"HOME", "/h"}};
  EXPECT_EQ(config_from(env, "/nowhere").value().port, 8000);
  for (const char* bad : {"x", "80x", "-1", "70000", " 80"}) {
    env["RUVO_PORT"] = bad;
    EXPECT_FALSE(config_from(env, "/nowhere").ok()) << bad;
  }
  env["RUVO_PORT"] = "0";
  EXPECT_EQ(config_from(env, "/nowhere").value().port, 0);
}

}  // namespace
}  // namespace ruvo::server
