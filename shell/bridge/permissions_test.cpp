#include "permissions.hpp"

#include <gtest/gtest.h>

#include <map>

#include "command_table.hpp"

namespace ruvo::bridge {
namespace {

// The single scheme name, which makes "app.localhost" count as app content.
const std::string_view k_schemes[] = {"app"};
Origin app_content() { return Origin{OriginKind::AppContent, {}}; }
Origin remote(std::string url) { return Origin{OriginKind::Remote, std::move(url)}; }

// The expected counts add up to 100: 8+3+4+5+22+8+1+1+12+4+4+28. Each identifier must read
// "plugin:<service>|<name>".
TEST(PermissionTable, HoldsExactlyTheHundredCommandsPerService) {
  std::map<std::string, int> per_service;
  for (const auto& c : command_table()) {
    per_service[std::string(c.service)]++;
    EXPECT_EQ(c.identifier, "plugin:" + std::string(c.service) + "|" + std::string(c.name));
  }
  std::map<std::string, int> expected{{"app", 8},   {"dialog", 3},    {"event", 4},   {"image", 5},
                                      {"menu", 22}, {"path", 8},      {"resources", 1},
                                      {"shell", 1}, {"tray", 12},     {"updater", 4},
                                      {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_service, expected);
  EXPECT_EQ(command_table().size(), 100u);
}

// Exactly one entry matches from "main". "settings" matches neither the window list nor the empty
// webview list, and remote origins fail even in "main".
TEST(PermissionLookup, EveryTableCommandAdmitsOnlyAppContentInMain) {
  for (const auto& c : command_table()) {
    SCOPED_TRACE(std::string(c.identifier));
    EXPECT_EQ(lookup_permission(c.identifier, "main", "main", app_content()).size(), 1u);
    EXPECT_TRUE(lookup_permission(c.identifier, "settings", "settings", app_content()).empty());
    EXPECT_TRUE(lookup_permission(c.identifier, "main", "main", remote("https://ruvo.app/")).empty());
    EXPECT_TRUE(
        lookup_permission(c.identifier, "main", "main", remote("http://127.0.0.1:8000/")).empty());
  }
}

// Lookup needs the exact table identifier, so a trailing space, an uppercase service, an empty
// name or an empty string are all refused.
TEST(PermissionLookup, NotablyAbsentCommandsAreRefusedFromAppContentInMain) {
  for (const char* id : {
           "plugin:window|start_dragging", "plugin:window|set_title", "plugin:window|close",
           "plugin:window|hide", "plugin:window|show", "plugin:window|minimize",
           "plugin:window|maximize", "plugin:window|set_size", "plugin:window|destroy",
           "plugin:webview|create_webview", "plugin:webview|create_webview_window",
           "plugin:webview|webview_close", "plugin:dialog|confirm", "plugin:dialog|ask",
           "plugin:global-shortcut|register", "plugin:global-shortcut|unregister_all",
           "plugin:process|restart", "plugin:process|exit", "plugin:shell|execute",
           "plugin:shell|spawn", "plugin:shell|stdin_write", "plugin:shell|kill",
           "plugin:app|version ", "plugin:APP|version", "plugin:app|", "", "plugin:"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(lookup_permission(id, "main", "main", app_content()).empty());
  }
}

TEST(OriginClassification, OnlyTheAppOriginIsAppContent) {
  struct Case {
    const char* url;
    bool app;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"app://localhost/", true},
      {"APP://LocalHost/chat?x=1#y", true},
      {"app://app.localhost/", true},
      {"app://localhost:8080/", false},
      {"app://localhost@evil.example/", false},
      {"app://localhost.evil.example/", false},
      {"app://evil.localhost/", false},
      {"http://app.localhost/", false},
      {"http://localhost:8000/", false},
      {"https://ruvo.app/", false},
      {"about:blank", false},
      {"app:localhost", false},
      {"", false},
      {"data:text/html,app://localhost/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Origin o = classify_origin(c.url, "app://localhost", k_schemes);
    EXPECT_EQ(o.kind == OriginKind::AppContent, c.app);
    if (!c.app) {
      EXPECT_EQ(o.url, c.url);  // a remote page carries its URL
    }
  }
}

// "m*n" rejects "main-wind" because the final 'n' must be the last character; "a*b*c" needs the
// star to backtrack past the first "b".
TEST(GlobMatch, MatchesLiteralsAndWildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true},     {"main", "mainx", false}, {"main", "", false},
               {"*", "", true},            {"*", "anything", true},  {"m?in", "main", true},
               {"m*n", "mn", true},        {"m*n", "main-win", true}, {"m*n", "main-wind", false},
               {"a*b*c", "aXbYbZc", true}, {"", "", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace ruvo::bridge
