/*
 * Runs the router end to end against FakeHost. A fixture sends request bodies the way the bridge
 * script would, by default with the app key, from the app page and window "main", and captures any
 * answer given during handle. The tests pin the exact page-visible texts for ACL refusals, unknown
 * commands and argument errors. They also cover dialogs that answer later through continuations
 * the fake stores, window queries, per-web-view resource tables, late binding of table commands,
 * and the numbering of channel messages.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include "test_host.hpp"

namespace ruvo::bridge {
namespace {

constexpr const char* k_app_page = "app://localhost/index.html";
// A loopback http page outside the app origin, standing for remote content.
constexpr const char* k_remote_page = "http://127.0.0.1:4567/";

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router(testing::test_router_config(), host) { bind_builtin_commands(router); }

  // Sends one request; nullopt when it got no answer (yet).
  std::optional<Outcome> call(const std::string& cmd, Json payload = Json::object(),
                              const std::string& uri = k_app_page,
                              const std::string& window = "main", const char* key = nullptr) {
    // When key is null the app key is sent; a test passes the remote key through this parameter.
    Json body{{"key", key ? key : router.config().app_key}, {"cmd", cmd}, {"payload", payload}};
    return raw(body.dump(), uri, window);
  }

  std::optional<Outcome> raw(const std::string& body, const std::string& uri = k_app_page,
                             const std::string& window = "main") {
    // The slot is shared, so a sink kept by a pending dialog still writes to live memory after raw
    // has returned.
    auto got = std::make_shared<std::optional<Outcome>>();
    last_disposition = router.handle({window, window, uri, body},
                                     [got](Outcome o) { *got = std::move(o); });
    return *got;
  }

  // Success and no answer both yield a placeholder, so comparing it with an expected message fails
  // visibly.
  std::string error(const std::optional<Outcome>& o) {
    return o && !o->ok ? o->error : "(not an error)";
  }

  testing::FakeHost host;
  Router router;
  Disposition last_disposition = Disposition::Answered;
};

TEST_F(RouterTest, AppContentInMainGetsTheVersion) {
  auto o = call("plugin:app|version");
  ASSERT_TRUE(o && o->ok);
  EXPECT_EQ(o->value, "0.5.41");
}

// Refusals quote the full identifier as it was sent. For prefixed commands, not-found quotes only
// the part after '|', while the unprefixed "greet" keeps its whole name. Refusals come from a
// remote page, another https origin, another window, or commands the permission set does not
// admit.
TEST_F(RouterTest, RefusalsCarryTheIdentifierAsSent) {
  struct Case {
    const char* cmd;
    const char* uri;
    const char* window;
    const char* message;
  } cases[] = {
      {"plugin:app|version", k_remote_page, "main",
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", "https://ruvo.app/", "main",
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", k_app_page, "settings",
       "Command plugin:app|version not allowed by ACL"},
      {"plugin:process|restart", k_app_page, "main",
       "Command plugin:process|restart not allowed by ACL"},
      {"plugin:process|restart", k_remote_page, "main",
       "Command plugin:process|restart not allowed by ACL"},
      {"plugin:window|start_dragging", k_app_page, "main",
       "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:dialog|confirm", k_app_page, "main",
       "Command plugin:dialog|confirm not allowed by ACL"},
      // Without the prefix: the application's own handler, which knows nothing.
      {"greet", k_app_page, "main", "Command greet not found"},
      {"greet", k_remote_page, "main", "Command greet not allowed by ACL"},
      // Admitted but not implemented on this platform.
      {"plugin:menu|new", k_app_page, "main", "Command new not found"},
      {"plugin:tray|set_tooltip", k_app_page, "main", "Command set_tooltip not found"},
      // The updater registers its commands at start-up; until then they are unknown.
      {"plugin:updater|check", k_app_page, "main", "Command check not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + std::string(" from ") + c.uri + " in " + c.window);
    EXPECT_EQ(error(call(c.cmd, Json::object(), c.uri, c.window)), c.message);
  }
}

// The address alone would pass the origin check, but the remote key rules out app content and the
// request is refused.
TEST_F(RouterTest, RemoteKeyIsNeverAppContentEvenWhileTheAddressSaysSo) {
  // A remote page that starts navigating to the app origin still holds only the remote key.
  auto o = call("plugin:app|version", Json::object(), k_app_page, "main",
                router.config().remote_key.c_str());
  EXPECT_EQ(error(o), "Command plugin:app|version not allowed by ACL");
}

TEST_F(RouterTest, WrongMissingOrUnreadableKeysGetNoAnswerAndRunNothing) {
  // None of these bodies is answered. They have a wrong, absent, null, empty, one-short or
  // one-long key, broken or non-object JSON, a non-string or missing cmd, or invalid UTF-8. With
  // the right key but no cmd the request is still dropped.
  for (const std::string body : {
           R"({"key":"guess","cmd":"plugin:shell|open","payload":{"path":"https://ab"}})",
           R"({"cmd":"plugin:shell|open","payload":{"path":"https://ab"}})",
           R"({"key":null,"cmd":"plugin:shell|open","payload":{"path":"https://ab"}})",
           R"({"key":"","cmd":"plugin:shell|open","payload":{"path":"https://ab"}})",
           R"({"key":"appkey012345678","cmd":"plugin:shell|open"})",
           R"({"key":"appkey0123456789X","cmd":"plugin:shell|open"})",
           R"({"key":"appkey0123456789","cmd":"plugin:shell|open")",  // truncated
           R"({"key":"appkey0123456789","cmd":5})",
           R"({"key":"appkey0123456789"})",
           "", "null", "[]", "\"appkey0123456789\"", "{", "\xff\xfe",
       }) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(raw(body).has_value());
    EXPECT_EQ(last_disposition, Disposition::Dropped);
  }
  EXPECT_TRUE(host.opened.empty());
}

// A missing key reads "command X missing required key K", and a wrong type reads "invalid args `K`
// for command `X`: ...". In both, X is the name after '|'.
TEST_F(RouterTest, ArgumentErrorsUseTheFixedMessages) {
  EXPECT_EQ(error(call("plugin:resources|close")), "command close missing required key rid");
  EXPECT_EQ(error(call("plugin:resources|close", {{"rid", "1"}})),
            "invalid args `rid` for command `close`: invalid type: string \"1\", expected u32");
  EXPECT_EQ(error(call("plugin:shell|open", {{"path", 5}})),
            "invalid args `path` for command `open`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error(call("plugin:dialog|message", {{"title", "x"}})),
            "command message missing required key message");
  EXPECT_EQ(error(call("plugin:dialog|open", {{"options", "folders"}})),
            "invalid args `options` for command `open`: invalid type: string \"folders\", "
            "expected a map");
  // A payload that is not an object is read as an empty one.
  EXPECT_EQ(error(raw(R"({"key":"appkey0123456789","cmd":"plugin:resources|close","payload":7})")),
            "command close missing required key rid");
  // Arguments are checked before the host is used, so no dialog was ever shown.
  EXPECT_TRUE(host.message_calls.empty());
  EXPECT_TRUE(host.open_calls.empty());
}

TEST_F(RouterTest, ShellOpenHandsOnlyScopedPathsToTheSystem) {
  EXPECT_TRUE(call("plugin:shell|open", {{"path", "https://ruvo.app/docs"}})->ok);
  EXPECT_TRUE(call("plugin:shell|open", {{"path", "mailto:ana@example.com"}})->ok);
  // The pattern needs one of the listed schemes, word characters, and then at least one more
  // character. "mailto:a" fails because \w+ consumes the "a" and leaves nothing for .+. "tel: 12"
  // fails on the space.
  for (const char* path : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a", "tel: 12"}) {
    EXPECT_EQ(error(call("plugin:shell|open", {{"path", path}})),
              "Scoped command argument at position 0 was found, but failed regex validation "
              "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  }
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://ruvo.app/docs", "mailto:ana@example.com"}));
  // When the fake's open_with_system reports an error, its text becomes the page's error
  // unchanged.
  host.open_error = "no handler";
  EXPECT_EQ(error(call("plugin:shell|open", {{"path", "https://ruvo.app/"}})), "no handler");
  // From a remote page nothing reaches the system.
  host.opened.clear();
  // The answer is ignored; the point is that a remote page never reaches the system opener.
  call("plugin:shell|open", {{"path", "https://ruvo.app/"}}, k_remote_page);
  EXPECT_TRUE(host.opened.empty());
}

TEST_F(RouterTest, DialogOpenAnswersWhenTheUserDoes) {
  // The sink outlives each call to open, so the slot is shared and is reset before each request.
  auto pending = std::make_shared<std::optional<Outcome>>();
  auto open = [&](Json options) {
    Json body{{"key", router.config().app_key}, {"cmd", "plugin:dialog|open"},
              {"payload", {{"options", options}}}};
    *pending = std::nullopt;
    router.handle({"main", "main", k_app_page, body.dump()},
                  [pending](Outcome o) { *pending = std::move(o); });
  };
  open({{"directory", true}, {"title", "Carpeta"},
        {"filters", {{{"name", "Texto"}, {"extensions", {"txt", "md"}}}}}});
  ASSERT_EQ(host.open_calls.size(), 1u);
  EXPECT_TRUE(host.open_calls[0].options.directory);
  EXPECT_EQ(host.open_calls[0].options.title, "Carpeta");
  EXPECT_EQ(host.open_calls[0].options.filters[0].extensions,
            (std::vector<std::string>{"txt", "md"}));
  EXPECT_FALSE(pending->has_value());  // the page waits while the chooser is open
  // A single choice answers a string and a multiple choice answers an array. A cancelled chooser
  // answers a successful null.
  host.pending_open(std::vector<std::string>{"/home/ana/src"});
  EXPECT_EQ((*pending)->value, "/home/ana/src");

  open({{"multiple", true}});
  host.pending_open(std::vector<std::string>{"/a", "/b"});
  EXPECT_EQ((*pending)->value, Json({"/a", "/b"}));

  open(Json::object());
  host.pending_open(std::nullopt);
  ASSERT_TRUE(pending->has_value());
  EXPECT_TRUE((*pending)->ok);
  EXPECT_TRUE((*pending)->value.is_null());

  // A chooser that goes away without answering does not leave the page waiting forever.
  open(Json::object());
  // Dropping the fake's continuation destroys the last copy of the Reply, which then sends the
  // "ended without an answer" error.
  host.pending_open = nullptr;
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->error, "command plugin:dialog|open ended without an answer");
}

// In every case the dismiss answer is the last button's answer. Custom variants use their labels
// as both button and answer.
TEST_F(RouterTest, MessageBoxButtonsAndAnswers) {
  struct Case {
    Json buttons;
    std::vector<std::string> answers;
    std::string dismiss;
  } cases[] = {
      {nullptr, {"Ok"}, "Ok"},
      {"Ok", {"Ok"}, "Ok"},
      {"OkCancel", {"Ok", "Cancel"}, "Cancel"},
      {"YesNo", {"Yes", "No"}, "No"},
      {"YesNoCancel", {"Yes", "No", "Cancel"}, "Cancel"},
      {{{"OkCustom", "Vale"}}, {"Vale"}, "Vale"},
      {{{"OkCancelCustom", {"Guardar", "Descartar"}}}, {"Guardar", "Descartar"}, "Descartar"},
      {{{"YesNoCancelCustom", {"Sí", "No", "Cancelar"}}}, {"Sí", "No", "Cancelar"}, "Cancelar"},
  };
  for (const auto& c : cases) {
    host.message_calls.clear();
    Json payload{{"message", "Hola"}, {"kind", "warning"}};
    if (!c.buttons.is_null()) {
      payload["buttons"] = c.buttons;
    }
    auto o = call("plugin:dialog|message", payload);
    ASSERT_EQ(host.message_calls.size(), 1u) << c.buttons;
    const auto& opts = host.message_calls[0].options;
    EXPECT_EQ(opts.message, "Hola");
    EXPECT_EQ(opts.kind, platform::MessageKind::Warning);
    std::vector<std::string> answers;
    for (const auto& b : opts.buttons) {
      answers.push_back(b.answer);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(opts.dismiss_answer, c.dismiss);
  }
  // An unknown variant, a custom pair given a single string, and a number all produce the buttons
  // error. Only its prefix is checked.
  for (Json bad : {Json("Maybe"), Json{{"OkCancelCustom", "one"}}, Json(3)}) {
    auto message = error(call("plugin:dialog|message", {{"message", "x"}, {"buttons", bad}}));
    EXPECT_EQ(message.rfind("invalid args `buttons` for command `message`: ", 0), 0u) << message;
  }
  EXPECT_EQ(error(call("plugin:dialog|message", {{"message", "x"}, {"kind", "fatal"}})),
            "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of "
            "`info`, `warning`, `error`");
}

TEST_F(RouterTest, WindowToggleAndQueries) {
  // These values come from FakeHost's initial state. The toggle flips host.state.maximized, which
  // is_maximized then reports. Queries without a label ask about the calling window.
  EXPECT_FALSE(call("plugin:window|is_maximized")->value.get<bool>());
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize")->ok);
  EXPECT_TRUE(call("plugin:window|is_maximized")->value.get<bool>());
  EXPECT_EQ(call("plugin:window|title")->value, "ruvo");
  EXPECT_EQ(call("plugin:window|outer_size")->value, Json({{"width", 1200}, {"height", 800}}));
  EXPECT_EQ(call("plugin:window|get_all_windows")->value, Json({"main"}));
  EXPECT_EQ(error(call("plugin:window|title", {{"label", "ghost"}})), "window not found: ghost");
}

TEST_F(RouterTest, ResourcesAreKeptPerWebviewAndClosedOnce) {
  struct Blob : Resource {};
  // The id is added to main's table, and the close request comes from main, so it finds the id
  // there. A second close fails because the id is gone. Another web view's table stays untouched
  // until forget_webview. Asking for it afterwards creates a new empty table.
  uint32_t rid = router.resources("main").add(std::make_shared<Blob>());
  router.resources("other").add(std::make_shared<Blob>());
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}})->ok);
  EXPECT_EQ(error(call("plugin:resources|close", {{"rid", rid}})),
            "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(router.resources("other").size(), 1u);
  router.forget_webview("other");
  EXPECT_EQ(router.resources("other").size(), 0u);
}

TEST_F(RouterTest, BoundCommandsReplaceTheNotFoundAnswerOnlyForTableRows) {
  // Binding an identifier outside the table fails and the ACL refusal stays. Binding a table row
  // replaces its not-found answer. A thrown exception other than an argument error becomes
  // "command <name> failed: <what>".
  EXPECT_FALSE(router.bind("plugin:process|restart", [](Call& c) { c.reply.resolve(1); }));
  EXPECT_EQ(error(call("plugin:process|restart")), "Command plugin:process|restart not allowed by ACL");
  EXPECT_TRUE(router.bind("plugin:updater|check", [](Call& c) { c.reply.resolve(nullptr); }));
  EXPECT_TRUE(call("plugin:updater|check")->ok);
  // A command that throws something other than an argument error still answers.
  router.bind("plugin:updater|install", [](Call&) { throw std::runtime_error("disk full"); });
  EXPECT_EQ(error(call("plugin:updater|install")), "command install failed: disk full");
}

TEST_F(RouterTest, ChannelMessagesAreNumberedAndEndWithTheirCount) {
  Json body{{"key", router.config().app_key}, {"cmd", "plugin:updater|download"}};
  router.bind("plugin:updater|download", [](Call& c) {
    auto channel = c.channel(c.args.required<ChannelRef>("onEvent"));
    channel->send({{"event", "Started"}});
    channel->send({{"event", "Finished"}});
    channel->close();
    channel->send({{"event", "late"}});
    c.reply.resolve(nullptr);
  });
  // The number after "__CHANNEL__:" is the callback the page's scripts run, so every script begins
  // with runCallback(9,.
  ASSERT_TRUE(call("plugin:updater|download", {{"onEvent", "__CHANNEL__:9"}})->ok);
  // Messages are numbered from 0, and close sends {"end": count}. A send after close runs no
  // script, so only three scripts exist.
  ASSERT_EQ(host.scripts.size(), 3u);
  const std::string call_prefix =
      "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.runCallback(9,";
  EXPECT_EQ(host.scripts[0].second, call_prefix + R"({"index":0,"message":{"event":"Started"}}))");
  EXPECT_EQ(host.scripts[1].second, call_prefix + R"({"index":1,"message":{"event":"Finished"}}))");
  EXPECT_EQ(host.scripts[2].second, call_prefix + R"({"end":2}))");
  EXPECT_EQ(host.scripts[0].first, "main");
}

}  // namespace
}  // namespace ruvo::bridge
