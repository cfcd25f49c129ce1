// The whole updater against real peers: a local HTTPS release server whose certificate only
// this test trusts, and packages signed by the minisign tool.
#include "updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/fixtures.hpp"

namespace ruvo::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::listing;
using testing::MinisignKey;
using testing::ReleaseServer;
using ::testing::StartsWith;

// Two keys are made once for the whole suite and held through raw pointers until
// TearDownTestSuite. s_other signs packages that must be refused. Each test gets its own server,
// directories and settings.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_keys = new testing::TempDir;
    s_key = new MinisignKey(MinisignKey::generate(s_keys->path(), "release"));
    s_other = new MinisignKey(MinisignKey::generate(s_keys->path(), "other"));
  }
  // Deletion runs in reverse order of creation, so the keys go before the directory their files
  // live in.
  static void TearDownTestSuite() {
    delete s_other;
    delete s_key;
    delete s_keys;
  }

  void SetUp() override {
    // With the settings below, the template resolves to k_release_path.
    m_settings.endpoints = {m_server.url("/releases/{{target}}/{{arch}}/{{current_version}}")};
    m_settings.pubkey = s_key->public_base64;
    m_settings.current_version = "0.5.41";
    m_settings.product_name = "ruvo";
    m_settings.os = "windows";
    m_settings.arch = "x86_64";
    m_settings.installer_kind = InstallerKind::Msi;
    m_settings.ca_file = testing::Pki::get().ca_cert;
  }

  // A package served at `path`, and its signature by `key`.
  std::string publish(const std::string& path, const std::string& bytes,
                      const MinisignKey& key = *s_key) {
    // The counter gives every published package its own file, so signing a second package never
    // overwrites the first one's file.
    fs::path file = m_work.path() / ("pkg" + std::to_string(m_published++));
    testing::write_file(file, bytes);
    m_server.route(path, [bytes](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "application/octet-stream");
    });
    return testing::sign(key, file);
  }

  void serve_json(const std::string& path, const std::string& body) {
    m_server.route(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }

  // A static manifest offering `version` for windows-x86_64.
  std::string manifest(const std::string& version, const std::string& key = "windows-x86_64",
                       const std::string& extra = "") {
    // The fixed signature here only serves checks, which do not verify it; downloads use
    // publish()'s real signature. A non-empty extra is spliced before "platforms" and must end
    // with a comma.
    return R"({"version":")" + version + R"(",)" + extra + R"("platforms":{")" + key +
           R"(":{"url":")" + m_server.url("/pkg") + R"(","signature":"c2ln"}}})";
  }

  // Each call builds a new Updater from the current m_settings, so a test may change settings
  // between checks. An empty temp_root is pointed at m_temp.
  Updater updater(InstallHooks hooks = platform_install_hooks()) const {
    if (hooks.temp_root.empty()) hooks.temp_root = m_temp.path();
    return Updater(m_settings, hooks);
  }

  static inline testing::TempDir* s_keys = nullptr;
  static inline MinisignKey* s_key = nullptr;
  static inline MinisignKey* s_other = nullptr;

  ReleaseServer m_server;
  testing::TempDir m_work;
  testing::TempDir m_temp;  // the "system temporary directory" of install
  Settings m_settings;
  int m_published = 0;
};

const char k_release_path[] = "/releases/windows/x86_64/0.5.41";

TEST_F(UpdaterTest, NoContentMeansNoUpdate) {
  m_server.route(k_release_path,
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto r = updater().check({});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().has_value());
}

TEST_F(UpdaterTest, NotFoundMeansNoValidRelease) {
  // No route exists for the release path, so the server answers 404 and the check fails.
  auto r = updater().check({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdaterTest, ABodyThatIsNotJsonEndsTheCheck) {
  m_server.route(k_release_path, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>maintenance</html>", "text/html");
  });
  // A later endpoint that would offer an update is not asked.
  m_settings.endpoints.push_back(m_server.url("/second"));
  serve_json("/second", manifest("0.6.0"));
  auto r = updater().check({});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("error decoding response body: "));
  EXPECT_TRUE(m_server.requests("/second").empty());
}

TEST_F(UpdaterTest, OffersOnlyNewerVersionsUnlessDowngradesAreAllowed) {
  struct Case {
    const char* version;
    bool offered;
    bool offered_with_downgrades;
  };
  // 0.5.41-beta.1 is a prerelease of the current version, so it ranks below it and is offered only
  // with downgrades. The same version is never offered, even with downgrades.
  for (const auto& c : std::initializer_list<Case>{{"0.5.41-beta.1", false, true},
                                                   {"0.5.42", true, true},
                                                   {"0.6.0", true, true},
                                                   {"0.5.40", false, true},
                                                   {"0.5.41", false, false}}) {
    serve_json(k_release_path, manifest(c.version));
    for (bool downgrades : {false, true}) {
      CheckOptions options;
      options.allow_downgrades = downgrades;
      auto r = updater().check(options);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value().has_value(), downgrades ? c.offered_with_downgrades : c.offered)
          << c.version << (downgrades ? " with downgrades" : "");
      if (r.value()) {
        EXPECT_EQ(r.value()->version, c.version);
      }
    }
  }
}

TEST_F(UpdaterTest, AMissingPlatformFailsEvenWhenNothingWouldBeOffered) {
  // The platform lookup still fails when the version equals the current one and nothing would be
  // offered.
  serve_json(k_release_path, manifest("0.5.41", "darwin-aarch64"));
  auto r = updater().check({});
  ASSERT_FALSE(r.ok());
  // Both fallback names appear, the installer-kind name first.
  EXPECT_EQ(r.error(),
            "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
}

TEST_F(UpdaterTest, KeepsWhatThePageNeedsFromANameManifest) {
  // This manifest uses "name" for the version and a top-level url and signature instead of a
  // platforms object.
  std::string body =
      R"({"name":"0.6.0","notes":"Novedades","pub_date":"2025-03-01T12:00:00.250+01:00",)"
      R"("url":")" +
      m_server.url("/pkg") + R"(","signature":"c2ln"})";
  serve_json(k_release_path, body);
  m_settings.app_args = {"--flag"};
  CheckOptions options;
  options.headers = {{"X-Channel", "beta"}};
  options.timeout_ms = 30000;
  auto r = updater().check(options);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().has_value());
  const UpdateRecord& record = *r.value();
  EXPECT_EQ(record.download_url, m_server.url("/pkg"));
  EXPECT_EQ(record.signature, "c2ln");
  // The page's headers, the timeout and the settings' app_args are copied into the record, so
  // download and install need no other input.
  EXPECT_EQ(record.headers, (Headers{{"X-Channel", "beta"}}));
  EXPECT_EQ(record.timeout_ms, 30000u);
  EXPECT_EQ(record.app_args, std::vector<std::string>{"--flag"});
  // metadata_json builds the page's view of a record under a given rid. rawJson is the whole
  // manifest. The date is re-serialised with its fractional seconds trimmed.
  EXPECT_EQ(metadata_json(record, 7), json({{"rid", 7},
                                            {"currentVersion", "0.5.41"},
                                            {"version", "0.6.0"},
                                            {"date", "2025-03-01T12:00:00.25+01:00"},
                                            {"body", "Novedades"},
                                            {"rawJson", json::parse(body)}}));
}

TEST_F(UpdaterTest, SendsTheHeaderSetAndFillsTheTemplate) {
  // The '+' in the version must be percent-encoded in the request path. The route is written in
  // decoded form because the server decodes paths.
  m_settings.current_version = "1.0.0+a";
  m_settings.installer_kind = InstallerKind::Unknown;
  // The Unknown installer kind fills {{bundle_type}} with "unknown".
  m_settings.endpoints = {m_server.url("/r/{{target}}/{{bundle_type}}/{{current_version}}")};
  m_server.route("/r/windows-arm64/unknown/1.0.0+a",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  CheckOptions options;
  // options.target replaces the os-arch pair in {{target}}.
  options.target = "windows-arm64";
  options.headers = {{"X-Channel", "beta"}, {"User-Agent", "page"}};
  auto r = updater().check(options);
  ASSERT_TRUE(r.ok()) << r.error();
  // The server decodes the path; the request line carried 1.0.0%2Ba.
  auto requests = m_server.requests("/r/windows-arm64/unknown/1.0.0+a");
  ASSERT_EQ(requests.size(), 1u);
  const auto& headers = requests[0];
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
  EXPECT_EQ(headers.find("X-Channel")->second, "beta");
  // The page's User-Agent does not survive: exactly one User-Agent is sent, and it is the
  // updater's own.
  EXPECT_EQ(headers.count("User-Agent"), 1u);
  EXPECT_THAT(headers.find("User-Agent")->second, StartsWith("ruvo-updater/"));

  // The page may override the default Accept, unlike the User-Agent.
  options.headers = {{"Accept", "application/vnd.ruvo+json"}};
  ASSERT_TRUE(updater().check(options).ok());
  EXPECT_EQ(m_server.requests("/r/windows-arm64/unknown/1.0.0+a")[1].find("Accept")->second,
            "application/vnd.ruvo+json");
}

TEST_F(UpdaterTest, RefusesBadPageOptionsBeforeAnyRequest) {
  CheckOptions options;
  // A newline in a header value is refused before anything is sent.
  options.headers = {{"X", "a\nb"}};
  EXPECT_EQ(updater().check(options).error(), "failed to parse header value");
  options.headers = {};
  options.proxy = "not a url";
  EXPECT_FALSE(updater().check(options).ok());
  m_settings.endpoints.clear();
  EXPECT_EQ(updater().check({}).error(), "Updater does not have any endpoints set.");
  // None of the three refused checks reached the server.
  EXPECT_TRUE(m_server.requests(k_release_path).empty());
}

TEST_F(UpdaterTest, FailsAgainstACertificateFromAnUntrustedAuthority) {
  ReleaseServer rogue(ReleaseServer::Certificate::Untrusted);
  rogue.route(k_release_path, [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest("0.6.0"), "application/json");
  });
  m_settings.endpoints = {rogue.url(k_release_path)};
  auto r = updater().check({});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("certificate"));
  // The TLS handshake fails, so the rogue server's handler never logs a request.
  EXPECT_TRUE(rogue.requests(k_release_path).empty());
}

TEST_F(UpdaterTest, GoesThroughTheEndpointsInOrder) {
  // A port nothing listens on: bind one, then close it.
  std::string dead;
  {
    // The server's destructor closes its listener at the end of the block, leaving dead pointing
    // at a closed port.
    ReleaseServer closed;
    dead = closed.url("/dead");
  }
  serve_json("/good", manifest("0.6.0"));
  m_server.route("/empty",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  // A transport failure and a 404 are both passed over, and the third endpoint's manifest is used.
  m_settings.endpoints = {dead, m_server.url("/missing"), m_server.url("/good")};
  auto found = updater().check({});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found.value().has_value());

  // A 204 ends the search with no update; /good is not consulted.
  m_settings.endpoints = {m_server.url("/empty"), m_server.url("/good")};
  auto empty = updater().check({});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value().has_value());

  // The transport failure is remembered past a later endpoint that answers 404.
  m_settings.endpoints = {dead, m_server.url("/missing")};
  // The 404 does not replace the remembered transport error, so that error is reported.
  auto failed = updater().check({});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error(), HasSubstr("HTTP request to " + dead + " failed"));

  // A rejected manifest is remembered until a later one is accepted.
  serve_json("/broken", R"({"version":"0.6.0"})");
  m_settings.endpoints = {m_server.url("/broken")};
  // A manifest without a url is refused, and that error stands unless a later endpoint's manifest
  // is accepted.
  EXPECT_EQ(updater().check({}).error(), "the `url` field was not set on the updater response");
  m_settings.endpoints = {m_server.url("/broken"), m_server.url("/good")};
  EXPECT_TRUE(updater().check({}).ok());
}

// Builds a record directly, without a check. The second app argument contains a space, which the
// installer tests use to check quoting.
UpdateRecord record_for(const std::string& url, const std::string& signature) {
  UpdateRecord record;
  record.current_version = "0.5.41";
  record.version = "0.6.0";
  record.download_url = url;
  record.signature = signature;
  record.product_name = "ruvo";
  record.app_args = {"--flag", "C:\\My Files\\x"};
  return record;
}

TEST_F(UpdaterTest, DownloadsWithProgressAndVerifies) {
  // At 300 KiB, the package arrives in more than one chunk, so several Progress events are
  // expected.
  std::string package(300 * 1024, 'x');
  package[0] = 'M';
  package[1] = 'Z';
  std::string signature = publish("/pkg", package);
  std::vector<json> events;
  auto r = updater().download(record_for(m_server.url("/pkg"), signature), {},
                              [&](const json& e) { events.push_back(e); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::string(r.value().bytes.begin(), r.value().bytes.end()), package);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  std::size_t total = 0;
  // Only the events between the first and the last are Progress. Their chunk lengths must add up
  // to the whole package.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package.size());
  auto headers = m_server.requests("/pkg").at(0);
  // A package request asks for octet-stream, where a check asks for JSON.
  EXPECT_EQ(headers.find("Accept")->second, "application/octet-stream");
}

TEST_F(UpdaterTest, StartsWithANullLengthWithoutContentLength) {
  std::string package(100 * 1024, 'y');
  fs::path file = m_work.path() / "chunked";
  testing::write_file(file, package);
  // The legacy signature form is accepted as well.
  std::string signature = testing::sign(*s_key, file, testing::SignatureForm::Legacy);
  m_server.route("/chunked", [package](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [package](size_t offset, httplib::DataSink& sink) {
          if (offset < package.size()) {
            // Each call sends at most 8192 bytes, and offset advances by the amount written. With
            // no length known up front, Started carries a null contentLength.
            sink.write(package.data() + offset, std::min<size_t>(8192, package.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
  });
  std::vector<json> events;
  auto r = updater().download(record_for(m_server.url("/chunked"), signature), {},
                              [&](const json& e) { events.push_back(e); });
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(events[1]["event"], "Progress");
  EXPECT_EQ(r.value().bytes.size(), package.size());
}

TEST_F(UpdaterTest, AnEmptyBodySendsOnlyFinishedAndIsVerified) {
  // An empty body yields neither Started nor Progress, only Finished, and still passes
  // verification.
  std::string signature = publish("/empty", "");
  std::vector<json> events;
  auto r = updater().download(record_for(m_server.url("/empty"), signature), {},
                              [&](const json& e) { events.push_back(e); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(events, std::vector<json>{json({{"event", "Finished"}})});
  EXPECT_TRUE(r.value().bytes.empty());
}

TEST_F(UpdaterTest, ReportsTheStatusOfAFailedDownloadWithoutEvents) {
  std::vector<json> events;
  // A 404 on the package fails before any event, and the error includes the status text.
  auto r = updater().download(record_for(m_server.url("/gone"), "c2ln"), {},
                              [&](const json& e) { events.push_back(e); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(events.empty());
}

TEST_F(UpdaterTest, RejectsAPackageOfAnotherKeyAfterFinishedAndWritesNothing) {
  std::string signature = publish("/pkg", "MZ from someone else", *s_other);
  std::vector<json> events;
  bool exited = false;
  InstallHooks hooks;
  // Reporting the platform as supported lets the install go ahead on whatever host runs the test.
  hooks.platform_support = []() -> Result<void> { return {}; };
  hooks.exit_process = [&] { exited = true; };
  auto r = updater(hooks).download_and_install(record_for(m_server.url("/pkg"), signature), {},
                                               [&](const json& e) { events.push_back(e); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");
  // Finished is sent before verification refuses the package. The process is not ended and nothing
  // is written to temp.
  EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
  EXPECT_FALSE(exited);
  EXPECT_TRUE(listing(m_temp.path()).empty());
}

TEST_F(UpdaterTest, RejectsATamperedDownloadAndWritesNothing) {
  std::string signature = publish("/pkg", "MZ genuine installer");
  // The route is replaced after signing, so the served bytes differ from the signed file in their
  // last character.
  m_server.route("/pkg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("MZ genuine installeR", "application/octet-stream");
  });
  InstallHooks hooks;
  hooks.platform_support = []() -> Result<void> { return {}; };
  auto r =
      updater(hooks).download_and_install(record_for(m_server.url("/pkg"), signature), {}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature verification failed");
  EXPECT_TRUE(listing(m_temp.path()).empty());
}

TEST_F(UpdaterTest, InstallsThroughTheInstallerAndEnds) {
  std::vector<std::string> steps;
  InstallerLaunch launch;
  InstallHooks hooks;
  hooks.platform_support = []() -> Result<void> { return {}; };
  hooks.pre_exit_cleanup = [&] { steps.push_back("cleanup"); };
  hooks.start_installer = [&](const InstallerLaunch& l) {
    steps.push_back("start");
    launch = l;
  };
  hooks.exit_process = [&] { steps.push_back("exit"); };

  std::string signature = publish("/pkg", "MZ installer");
  auto r =
      updater(hooks).download_and_install(record_for(m_server.url("/pkg"), signature), {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  // Cleanup runs before the installer starts, and the process exit comes last.
  EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "start", "exit"}));
  // The MZ-headed package is launched as NSIS from a temp file named from the product and version.
  EXPECT_EQ(launch.type, InstallerType::Nsis);
  EXPECT_EQ(launch.program, launch.package.string());
  EXPECT_EQ(launch.package.filename(), "ruvo-0.6.0-installer.exe");
  EXPECT_EQ(testing::read_file(launch.package), "MZ installer");
  // The app arguments follow /ARGS, and an argument with a space is wrapped in quotes.
  EXPECT_EQ(launch.params, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag",
                                                     "\"C:\\My Files\\x\""}));

  // A ZIP holding an MSI package goes through msiexec.
  steps.clear();
  auto zip = testing::make_zip({{"setup.msi", "msi"}});
  signature = publish("/zip", std::string(zip.begin(), zip.end()));
  auto record = record_for(m_server.url("/zip"), signature);
  auto bytes = updater(hooks).download(record, {}, nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_TRUE(updater(hooks).install(record, bytes.value()).ok());
  EXPECT_EQ(launch.type, InstallerType::Msi);
  EXPECT_THAT(launch.program, HasSubstr("msiexec.exe"));
  EXPECT_EQ(launch.package.filename(), "setup.msi");
  // The arguments are joined, each embedded quote is doubled, and the result is wrapped in quotes:
  // --flag and "C:\My Files\x" become "--flag ""C:\My Files\x""".
  EXPECT_EQ(launch.params.back(), "LAUNCHAPPARGS=\"--flag \"\"C:\\My Files\\x\"\"\"");
}

TEST_F(UpdaterTest, OnLinuxInstallingFailsClearlyAndChangesNothing) {
  bool cleaned = false, exited = false;
  // The host's real hooks refuse this install before cleanup or exit runs, and nothing is written
  // to temp.
  InstallHooks hooks = platform_install_hooks();
  hooks.pre_exit_cleanup = [&] { cleaned = true; };
  hooks.exit_process = [&] { exited = true; };
  std::string signature = publish("/pkg", "MZ installer");
  auto record = record_for(m_server.url("/pkg"), signature);
  auto bytes = updater(hooks).download(record, {}, nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto r = updater(hooks).install(record, bytes.value());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("Updates cannot be installed on Linux"));
  EXPECT_FALSE(cleaned);
  EXPECT_FALSE(exited);
  EXPECT_TRUE(listing(m_temp.path()).empty());

  DownloadedBytes script;
  script.bytes = {'#', '!', '/'};
  // An unknown package format gets its own error rather than the Linux refusal.
  EXPECT_EQ(updater(hooks).install(record, script).error(), "invalid updater binary format");
}

// An AppImage-kind package: an ELF header carrying the AppImage mark, then a body.
std::string appimage_bytes(const std::string& body) {
  // The length is given explicitly because the literal contains zero bytes, which would otherwise
  // end the string early.
  std::string bytes(
      "\x7f"
      "ELF\x02\x01\x01\x00"
      "AI\x02\x00\x00\x00\x00\x00",
      16);
  return bytes + body;
}

TEST_F(UpdaterTest, LimitsDownloadsToHttpsAndTheSizeCap) {
  std::string package(4000, 'z');
  std::string signature = publish("/pkg", package);
  m_server.route("/chunked", [package](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [package](size_t offset, httplib::DataSink& sink) {
                                       if (offset < package.size()) {
                                         // Each call writes 1000 bytes, so the 4000-byte package
                                         // takes four writes.
                                         sink.write(package.data() + offset, 1000);
                                       } else {
                                         sink.done();
                                       }
                                       return true;
                                     });
  });
  // The 3000-byte cap is below the 4000-byte package.
  m_settings.max_package_bytes = 3000;
  struct Case {
    std::string url;
    std::string error;
    bool started;
  };
  const std::string too_large = "The update package is too large: ";
  // With a Content-Length, the package is refused before Started. A chunked package is refused
  // only after Started, yet both errors report 4000 bytes. An http address is refused before any
  // request.
  for (const auto& c : std::vector<Case>{
           {m_server.url("/pkg"),
            too_large + "4000 bytes, more than the 3000 bytes an update may have", false},
           {m_server.url("/chunked"),
            too_large + "4000 bytes, more than the 3000 bytes an update may have", true},
           {"http://127.0.0.1:1/pkg",
            "The update package address must use https: http://127.0.0.1:1/pkg", false},
       }) {
    std::vector<json> events;
    auto r = updater().download(record_for(c.url, signature), {},
                                [&](const json& e) { events.push_back(e); });
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(!events.empty(), c.started) << c.url;
  }
}

TEST_F(UpdaterTest, RunningOutOfMemoryInsideTheTransferIsAnError) {
  std::string signature = publish("/pkg", std::string(64 * 1024, 'm'));
  auto r = updater().download(record_for(m_server.url("/pkg"), signature), {},
                              [](const json&) { throw std::bad_alloc(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not enough memory to receive the download");
}

TEST_F(UpdaterTest, AnAppImageReplacesTheRunningFileAndStartsInItsPlace) {
  fs::path running = m_work.path() / "ruvo.AppImage";
  testing::write_file(running, appimage_bytes("old version"));
  fs::permissions(running, fs::perms(0750));
  std::string fresh = appimage_bytes(std::string(200 * 1024, 'n'));
  std::string signature = publish("/pkg", fresh);

  std::vector<std::string> steps;
  InstallHooks hooks;
  hooks.appimage = running;
  hooks.pre_exit_cleanup = [&] { steps.push_back("cleanup"); };
  hooks.restart = [&](const fs::path& program,
                      const std::vector<std::string>& args) -> Result<void> {
    // The restart gets the AppImage's own path and the record's app_args, and it runs after
    // cleanup and before exit.
    steps.push_back("restart " + program.string() + " " + args.at(0));
    // The new file is complete by the time it is started.
    EXPECT_EQ(testing::read_file(program), fresh);
    return {};
  };
  hooks.exit_process = [&] { steps.push_back("exit"); };
  auto record = record_for(m_server.url("/pkg"), signature);
  auto bytes = updater(hooks).download(record, {}, nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto r = updater(hooks).install(record, bytes.value());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "restart " + running.string() + " --flag",
                                             "exit"}));
  EXPECT_EQ(testing::read_file(running), fresh);
  EXPECT_EQ(fs::status(running).permissions(), fs::perms(0750));
  // No working file is left beside the AppImage under the hidden-name prefix.
  for (const auto& name : listing(m_work.path())) {
    EXPECT_FALSE(name.starts_with(".ruvo.AppImage")) << "left beside the AppImage: " << name;
  }
  EXPECT_TRUE(listing(m_temp.path()).empty());
}

TEST_F(UpdaterTest, TheBytesOfOneDownloadAreInstalledAtMostOnce) {
  fs::path running = m_work.path() / "ruvo.AppImage";
  testing::write_file(running, appimage_bytes("old"));
  std::string signature = publish("/pkg", appimage_bytes("new"));
  std::atomic<int> restarts = 0;
  InstallHooks hooks;
  hooks.appimage = running;
  hooks.restart = [&](const fs::path&, const std::vector<std::string>&) -> Result<void> {
    ++restarts;
    return {};
  };
  hooks.exit_process = [] {};
  auto record = record_for(m_server.url("/pkg"), signature);
  auto downloaded = updater(hooks).download(record, {}, nullptr);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  // Each thread below installs from its own copy, yet only one install runs, so the installed-once
  // mark is shared between copies of the same download.
  const DownloadedBytes bytes = downloaded.value();
  Updater shell = updater(hooks);

  // Asked from many threads at once, and again afterwards through a copy.
  std::vector<std::thread> threads;
  std::atomic<int> refused = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, copy = bytes] {
      auto r = shell.install(record, copy);
      if (!r) {
        EXPECT_EQ(r.error(), "This update has already been installed or is being installed.");
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(restarts.load(), 1);
  // Of the eight concurrent attempts, one restarts and the other seven get the refusal.
  EXPECT_EQ(refused.load(), 7);
  EXPECT_FALSE(shell.install(record, bytes).ok());
  EXPECT_EQ(restarts.load(), 1);
}

TEST_F(UpdaterTest, ARefusedOrFailedLinuxInstallChangesNothingAndCanBeRetried) {
  fs::path running = m_work.path() / "ruvo.AppImage";
  testing::write_file(running, appimage_bytes("old"));
  // The bytes begin with the ar archive signature and a debian-binary member name, so the package
  // is treated as a Debian package.
  std::string deb = std::string("!<arch>\ndebian-binary   ") + std::string(100, 'd');
  auto deb_record = record_for(m_server.url("/deb"), publish("/deb", deb));
  auto app_record = record_for(m_server.url("/app"), publish("/app", appimage_bytes("new")));

  std::vector<std::string> seen;  // what the package tool was asked, and the file it found
  int status = 126;
  bool restarted = false;
  InstallHooks hooks;
  hooks.installed_program = "/usr/bin/ruvo";
  // Records the argument list and the package file's contents at the moment the tool runs. status
  // decides the tool's result.
  hooks.run_authorized = [&](const std::vector<std::string>& argv) -> Result<int> {
    seen = argv;
    seen.push_back(testing::read_file(argv.back()));
    return status;
  };
  hooks.restart = [&](const fs::path& program, const std::vector<std::string>&) -> Result<void> {
    restarted = true;
    EXPECT_EQ(program, "/usr/bin/ruvo");
    return {};
  };
  hooks.exit_process = [] {};
  auto bytes = updater(hooks).download(deb_record, {}, nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  struct Case {
    int status;
    std::string error;  // empty: installed
  };
  // Statuses 126 and 127 mean authorisation was refused; any other nonzero status is a tool
  // failure. Only status 0 restarts into installed_program.
  for (const auto& c : std::vector<Case>{
           {126, "The installation was not authorised. Nothing was changed."},
           {127, "The installation was not authorised. Nothing was changed."},
           {100,
            "The system's package tool could not install the update (status 100). Nothing "
            "was changed."},
           {0, ""}}) {
    status = c.status;
    auto r = updater(hooks).install(deb_record, bytes.value());
    EXPECT_EQ(r ? "" : r.error(), c.error);
    EXPECT_EQ(restarted, c.error.empty());
    // Six arguments plus the recorded file contents: the tool is always called the same way, with
    // the package written under temp.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ((std::vector<std::string>(seen.begin(), seen.begin() + 5)),
              (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes",
                                        "--allow-downgrades", "--no-install-recommends"}));
    EXPECT_TRUE(seen[5].ends_with("/ruvo-0.6.0.deb")) << seen[5];
    EXPECT_EQ(seen[6], deb);
    EXPECT_TRUE(listing(m_temp.path()).empty());  // the written package is removed either way
  }

  // An AppImage update for a copy that was not started from an AppImage.
  auto app_bytes = updater(hooks).download(app_record, {}, nullptr);
  ASSERT_TRUE(app_bytes.ok()) << app_bytes.error();
  EXPECT_EQ(updater(hooks).install(app_record, app_bytes.value()).error(),
            "This copy was not started from an AppImage, so an AppImage update cannot replace "
            "it. Nothing was changed.");
  EXPECT_EQ(testing::read_file(running), appimage_bytes("old"));
}

}  // namespace
}  // namespace ruvo::updater
