/*
 * Checks two startup guarantees: register_services records its services in a fixed order with the
 * single-instance check first, and the configuration record is built on its own large-stack thread
 * and carries the expected version.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include "services.hpp"

namespace ruvo::core {
namespace {

TEST(StartupTest, ServicesRegisterInTheirFixedOrder) {
  AppBuilder builder;
  register_services(builder);
  const std::vector<std::string> expected = {"single-instance", "shell", "updater", "dialog",
                                             "global-shortcut"};
  EXPECT_EQ(builder.registration_order(), expected);
}

TEST(StartupTest, RecordIsBuiltOnItsOwnThread) {
  bool thread_created = false;
  auto built = build_config_on_large_stack(thread_created);
  EXPECT_TRUE(thread_created);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->version, "0.5.41");
}

}  // namespace
}  // namespace ruvo::core
