/*
 * Tests the configuration record: its fields against this build's settings, the main-window
 * options, the release endpoint choice for configured, https, trailing-slash and http origins, and
 * a table of valid and invalid addresses.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"

namespace ruvo::core {
namespace {

TEST(ConfigTest, RecordHoldsThisBuildsValues) {
  auto built = build_config();
  ASSERT_TRUE(built.ok()) << built.error();
  const Config& config = built.value();
  EXPECT_EQ(config.product_name, "ruvo");
  EXPECT_EQ(config.version, "0.5.41");
  EXPECT_EQ(config.description, "ruvo desktop");
  EXPECT_EQ(config.package_name, "ruvo-ai");
  EXPECT_EQ(config.authors, "");
  EXPECT_EQ(config.identifier, build_settings::k_identifier);
  EXPECT_EQ(config.dev_url, "http://localhost:5173/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.backend_executable, "binaries/ruvo-backend");
  EXPECT_EQ(config.hosted_api_origin, build_settings::k_hosted_api_origin);
  // Compares against the function itself because the expected endpoints depend on the build's
  // settings.
  EXPECT_EQ(config.updater.endpoints,
            updater_endpoints(build_settings::k_updater_endpoint, config.hosted_api_origin));
  EXPECT_EQ(config.updater.pubkey, build_settings::k_updater_pubkey);
}

TEST(ConfigTest, ReleaseEndpointFollowsTheHostedApiUnlessConfigured) {
  struct Case {
    const char* configured;
    const char* origin;
    std::vector<std::string> endpoints;
  };
  // Expected endpoints are the origin, trailing slash removed, followed by this path.
  const std::string path = "/releases/{{target}}/{{arch}}/{{current_version}}";
  for (const auto& c : std::vector<Case>{
           {"", "https://api.ruvo.example", {"https://api.ruvo.example" + path}},
           {"", "https://api.ruvo.example/", {"https://api.ruvo.example" + path}},
           {"", "http://localhost:8000", {}},
           {"https://r.example/{{target}}", "https://api.ruvo.example", {"https://r.example/{{target}}"}},
           // A configured plain-http endpoint is kept, for the start to refuse it.
           {"http://r.example/x", "https://api.ruvo.example", {"http://r.example/x"}},
       }) {
    // The streamed inputs name the failing case in the test output.
    EXPECT_EQ(updater_endpoints(c.configured, c.origin), c.endpoints)
        << c.configured << " " << c.origin;
  }
}

TEST(ConfigTest, MainWindowOptions) {
  const auto window = build_config().value().main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "ruvo");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 600);
  EXPECT_EQ(window.min_height, 480);
  EXPECT_FALSE(window.centered);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.decorations);
  // The expected address depends on whether this build sets a start URL.
  if (build_settings::k_start_url.empty()) {
    EXPECT_EQ(window.url, "app://localhost/");
  } else {
    EXPECT_EQ(window.url, build_settings::k_start_url);
  }
}

TEST(ConfigTest, AddressValidation) {
  struct Case {
    const char* address;
    bool valid;
  };
  // Each invalid entry fails exactly one rule: no "://", empty scheme, empty host, digit-led
  // scheme, space in scheme or path, or a control character.
  const Case cases[] = {
      {"app://localhost/", true},
      {"https://ruvo.example/", true},
      {"http://localhost:5173/", true},
      {"https://host", true},
      {"", false},
      {"localhost/", false},
      {"://host/", false},
      {"https:///path", false},
      {"1http://host/", false},
      {"ht tp://host/", false},
      {"https://host/a b", false},
      {"https://host/\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_address(c.address), c.valid) << c.address;
  }
}

}  // namespace
}  // namespace ruvo::core
