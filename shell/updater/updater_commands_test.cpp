// The four updater commands through the real page bridge router, against the local HTTPS
// release server.
#include "updater_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_host.hpp"
#include "testing/fixtures.hpp"

namespace ruvo::updater {
namespace {

using bridge::Json;
using bridge::Outcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class UpdaterCommandsTest : public ::testing::Test {
 protected:
  // The members are built in declaration order (dir, server, key, host, router), so dir, server
  // and host already exist when the router is built from config() and host here, and when the body
  // writes the key under dir and builds the endpoint from server.
  UpdaterCommandsTest() : router(config(), host) {
    key = testing::MinisignKey::generate(dir.path(), "release");
    Settings settings;
    // With os "windows", arch "x86_64" and current version 0.5.41, this template resolves to
    // /releases/windows/x86_64/0.5.41, the path publish() serves the manifest on.
    settings.endpoints = {server.url("/releases/{{target}}/{{arch}}/{{current_version}}")};
    settings.pubkey = key.public_base64;
    settings.current_version = "0.5.41";
    settings.product_name = "ruvo";
    settings.os = "windows";
    settings.arch = "x86_64";
    // The updater trusts the test PKI's authority through ca_file, so HTTPS to the local server
    // succeeds.
    settings.ca_file = testing::Pki::get().ca_cert;
    InstallHooks hooks = platform_install_hooks();
    // Temporary files go under dir, so the first test can check that a refused install left tmp
    // empty.
    hooks.temp_root = dir.path() / "tmp";
    // The directory must exist beforehand, because std::filesystem::is_empty throws on a path that
    // does not exist.
    std::filesystem::create_directory(hooks.temp_root);
    // Work runs inline, so every answer is there when handle() returns.
    auto inline_run = [](std::function<void()> task) { task(); };
    bind_commands(router, std::make_shared<const Updater>(settings, hooks),
                  CommandRuntime{inline_run, inline_run});
  }

  static bridge::RouterConfig config() {
    bridge::RouterConfig c;
    c.app_key = "appkey0123456789";
    c.remote_key = "remotekey0123456";
    c.app_origin = "app://localhost";
    c.scheme_names = {"app"};
    c.app = {"ruvo", "0.5.41", "app.ruvo.desktop", "2.50.6"};
    return c;
  }

  // The request is sent as the "main" web view, so resources land in router.resources("main"). An
  // empty result means the router never called back.
  std::optional<Outcome> call(const std::string& cmd, Json payload = Json::object()) {
    Json body{{"key", router.config().app_key}, {"cmd", cmd}, {"payload", payload}};
    std::optional<Outcome> got;
    router.handle({"main", "main", "app://localhost/index.html", body.dump()},
                  [&got](Outcome o) { got = std::move(o); });
    return got;
  }

  // Publishes a signed package and a manifest offering it as 0.6.0.
  void publish(const std::string& package) {
    // The package goes to disk only so the key can sign the file; the route serves the same string
    // from memory.
    testing::write_file(dir.path() / "pkg", package);
    std::string signature = testing::sign(key, dir.path() / "pkg");
    server.route("/pkg", [package](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    // The platform key "windows-x86_64" is os-arch from the settings, so the check finds this
    // entry.
    Json manifest{{"version", "0.6.0"},
                  {"platforms",
                   {{"windows-x86_64", {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
    server.route("/releases/windows/x86_64/0.5.41",
                 [manifest](const httplib::Request&, httplib::Response& res) {
                   res.set_content(manifest.dump(), "application/json");
                 });
  }

  testing::TempDir dir;
  testing::ReleaseServer server;
  testing::MinisignKey key;
  bridge::testing::FakeHost host;
  bridge::Router router;
};

TEST_F(UpdaterCommandsTest, ChecksDownloadsAndRefusesToInstallOnLinux) {
  publish("MZ the new installer");
  auto check = call("plugin:updater|check",
                    {{"headers", Json::array({Json::array({"X-Channel", "beta"})})}});
  ASSERT_TRUE(check && check->ok) << (check ? check->error : "no answer");
  EXPECT_EQ(check->value["version"], "0.6.0");
  EXPECT_EQ(check->value["currentVersion"], "0.5.41");
  EXPECT_EQ(check->value["date"], nullptr);
  // The rid names the UpdateResource stored in the main view's resource table. download and
  // install name it again later.
  std::uint32_t update_rid = check->value["rid"];

  auto download =
      call("plugin:updater|download", {{"rid", update_rid}, {"onEvent", "__CHANNEL__:5"}});
  ASSERT_TRUE(download && download->ok) << (download ? download->error : "no answer");
  ASSERT_TRUE(download->value.is_number_unsigned());
  std::uint32_t bytes_rid = download->value;
  EXPECT_NE(bytes_rid, update_rid);
  // Started, Progress..., Finished, then the channel's end.
  ASSERT_GE(host.scripts.size(), 4u);
  EXPECT_THAT(host.scripts.front().second, HasSubstr(R"("event":"Started")"));
  EXPECT_THAT(host.scripts[host.scripts.size() - 2].second, HasSubstr(R"("event":"Finished")"));
  EXPECT_THAT(host.scripts.back().second, HasSubstr(R"("end":)"));
  // The headers given to check are kept in the update record and sent again on the package
  // request.
  EXPECT_EQ(server.requests("/pkg").at(0).find("X-Channel")->second, "beta");

  auto install = call("plugin:updater|install", {{"updateRid", update_rid}, {"bytesRid", bytes_rid}});
  ASSERT_TRUE(install && !install->ok);
  EXPECT_THAT(install->error, StartsWith("Updates cannot be installed on Linux"));
  // A refused install leaves tmp empty and does not consume the bytes handle.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
  // The bytes were not spent: the handle still names them.
  EXPECT_NE(router.resources("main").get<BytesResource>(bytes_rid), nullptr);
}

// A 204 from the endpoint is a successful check whose value is JSON null, not an error.
TEST_F(UpdaterCommandsTest, AnswersNullWhenNothingIsOffered) {
  server.route("/releases/windows/x86_64/0.5.41",
               [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto check = call("plugin:updater|check");
  ASSERT_TRUE(check && check->ok);
  EXPECT_EQ(check->value, nullptr);
}

TEST_F(UpdaterCommandsTest, NamesBadArgumentsAndUnknownHandles) {
  // headers must be an array of [name, value] pairs. A plain string is refused, and the error
  // names both the argument and the command.
  auto bad = call("plugin:updater|check", {{"headers", "X-Channel: beta"}});
  ASSERT_TRUE(bad && !bad->ok);
  EXPECT_THAT(bad->error, StartsWith("invalid args `headers` for command `check`: "));

  auto missing = call("plugin:updater|download", {{"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(missing && !missing->ok);
  EXPECT_EQ(missing->error, "command download missing required key rid");

  auto unknown = call("plugin:updater|download", {{"rid", 77}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(unknown && !unknown->ok);
  EXPECT_EQ(unknown->error, bridge::ResourceTable::not_found_message(77));

  // Neither handle exists. The error names 1, so updateRid is resolved before bytesRid.
  auto install = call("plugin:updater|install", {{"updateRid", 1}, {"bytesRid", 2}});
  ASSERT_TRUE(install && !install->ok);
  EXPECT_EQ(install->error, bridge::ResourceTable::not_found_message(1));
}

}  // namespace
}  // namespace ruvo::updater
