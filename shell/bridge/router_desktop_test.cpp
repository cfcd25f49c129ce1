// The commands a page may call beyond the ones the front-end itself uses: the event bus,
// the well-known folders, the save chooser and the monitor queries.

#include <gtest/gtest.h>

#include "router.hpp"
#include "test_host.hpp"

namespace ruvo::bridge {
namespace {

// An address under the app origin, so requests sent from this page count as app content and reach
// the commands.
constexpr const char* k_app_page = "app://localhost/index.html";
// The start of every script the event bus runs in a page: the listener's handler number, a comma,
// a JSON event object and ")" follow.
const std::string k_callback = "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.runCallback(";

class DesktopCommands : public ::testing::Test {
 protected:
  // host is declared before router, so it is built first; the Router keeps a reference to it.
  // Every built-in command is bound before each test runs.
  DesktopCommands() : router(testing::test_router_config(), host) { bind_builtin_commands(router); }

  // Sends a request with the app key from the window and web view both labelled "main". Only an
  // answer given during handle is captured; a command that answers later yields the "(no answer
  // yet)" failure instead.
  Outcome call(const std::string& cmd, Json payload = Json::object()) {
    Json body{{"key", router.config().app_key}, {"cmd", cmd}, {"payload", payload}};
    std::optional<Outcome> got;
    router.handle({"main", "main", k_app_page, body.dump()}, [&](Outcome o) { got = o; });
    return got.value_or(Outcome::failure("(no answer yet)"));
  }

  // Returns the scripts run since index `from` and checks that each one went to the web view
  // "main". Callers take a mark of host.scripts.size() before the action under test.
  std::vector<std::string> scripts_since(std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < host.scripts.size(); ++i) {
      EXPECT_EQ(host.scripts[i].first, "main");
      out.push_back(host.scripts[i].second);
    }
    return out;
  }

  testing::FakeHost host;
  Router router;
};

TEST_F(DesktopCommands, EventsReachTheListenersOfTheirNameUntilUnlistened) {
  // Each listen answers an id. Two listeners on the same name must get different ids, since the id
  // appears in each emitted event object and is what unlisten takes.
  const Outcome first = call("plugin:event|listen", {{"event", "tarea:hecha"}, {"handler", 7}});
  const Outcome second = call("plugin:event|listen", {{"event", "tarea:hecha"}, {"handler", 8}});
  ASSERT_TRUE(call("plugin:event|listen", {{"event", "otra"}, {"handler", 9}}).ok);
  ASSERT_TRUE(first.ok && second.ok);
  ASSERT_NE(first.value, second.value);

  std::size_t mark = host.scripts.size();
  // emit reaches both listeners of "tarea:hecha" in the order they were added, first handler 7 and
  // then handler 8, each with its own id and the same payload. The listener on "otra" gets
  // nothing.
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "tarea:hecha"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_EQ(
      scripts_since(mark),
      (std::vector<std::string>{
          k_callback + "7," +
              Json{{"event", "tarea:hecha"}, {"id", first.value}, {"payload", {{"n", 1}}}}.dump() +
              ")",
          k_callback + "8," +
              Json{{"event", "tarea:hecha"}, {"id", second.value}, {"payload", {{"n", 1}}}}.dump() +
              ")"}));

  // The listener is removed by its event name together with the id that listen answered, so only
  // handler 8 remains afterwards.
  ASSERT_TRUE(
      call("plugin:event|unlisten", {{"event", "tarea:hecha"}, {"eventId", first.value}}).ok);
  mark = host.scripts.size();
  ASSERT_TRUE(call("plugin:event|emit_to", {{"target", "main"}, {"event", "tarea:hecha"}}).ok);
  ASSERT_EQ(scripts_since(mark).size(), 1u);
  // rfind with position 0 is a starts-with test. It checks only the handler number, because this
  // emit_to carries no payload.
  EXPECT_EQ(scripts_since(mark)[0].rfind(k_callback + "8,", 0), 0u);

  // Another window's page hears nothing; a new page in this window starts with no listeners.
  mark = host.scripts.size();
  ASSERT_TRUE(call("plugin:event|emit_to", {{"target", "ajustes"}, {"event", "tarea:hecha"}}).ok);
  // Forgetting the web view also clears its listeners, so the emit after it reaches no one and the
  // whole block adds no scripts.
  router.forget_webview("main");
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "tarea:hecha"}}).ok);
  EXPECT_TRUE(scripts_since(mark).empty());
}

// Names may use only ASCII letters, digits and `-`, `/`, `:`, `_`. Empty names, spaces, dots,
// angle brackets, a non-ASCII letter and a newline all get the same fixed message, which names the
// short command `listen`.
TEST_F(DesktopCommands, EventNamesAreCheckedBeforeAnythingHappens) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"a", true},         {"tarea:hecha", true}, {"a/b-c_d:9", true},
               {"", false},         {"a b", false},        {"a.b", false},
               {"<script>", false}, {"ñ", false},          {"a\nb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = call("plugin:event|listen", {{"event", c.name}, {"handler", 1}});
    EXPECT_EQ(o.ok, c.ok);
    if (!o.ok) {
      EXPECT_EQ(o.error,
                "invalid args `event` for command `listen`: Event name must include only "
                "alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
  }
}

TEST_F(DesktopCommands, WellKnownFoldersResolveForReal) {
  using platform::UserDir;
  // These are the only folders the fake reports. A directory whose folder is absent, such as the
  // music case, is refused rather than invented.
  host.dirs = {{UserDir::Home, "/home/ana"},
               {UserDir::Downloads, "/home/ana/Descargas"},
               {UserDir::Data, "/home/ana/.local/share"},
               {UserDir::State, "/home/ana/.local/state"},
               {UserDir::Temp, "/tmp"}};
  // A relative path is joined to the folder and normalized. For example, "a/./b/../c.txt" becomes
  // "a/c.txt". An empty path answers the folder itself. "a/../../secreto" normalizes to a path
  // above the folder and is refused, and so is any absolute path. Two expected results add an
  // identifier segment to the host folder, one adds "logs" as well, and one answers a folder that
  // has no host.dirs entry.
  const struct {
    int directory;
    const char* path;
    std::optional<std::string> resolved;  // nullopt: refused
  } cases[] = {
      {7, nullptr, "/home/ana/Descargas"},
      {7, "informe.pdf", "/home/ana/Descargas/informe.pdf"},
      {7, "a/./b/../c.txt", "/home/ana/Descargas/a/c.txt"},
      {21, "", "/home/ana"},
      {14, nullptr, "/home/ana/.local/share/app.ruvo.desktop"},
      {17, nullptr, "/home/ana/.local/state/app.ruvo.desktop/logs"},
      {19, nullptr, "/opt/ruvo"},
      {12, "x", "/tmp/x"},
      {7, "../secreto", std::nullopt},
      {7, "a/../../secreto", std::nullopt},
      {7, "/etc/passwd", std::nullopt},
      {1, nullptr, std::nullopt},   // no music folder in this session
      {99, nullptr, std::nullopt},  // no such folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.directory) + " " + (c.path ? c.path : "(none)"));
    Json args{{"directory", c.directory}};
    // A null path means the payload carries only "directory", which is not the same as sending an
    // empty string.
    if (c.path) {
      args["path"] = c.path;
    }
    const Outcome o = call("plugin:path|resolve_directory", args);
    // A refused case must fail and an accepted one must succeed; the error text is printed when
    // they disagree.
    ASSERT_EQ(o.ok, c.resolved.has_value()) << o.error;
    if (c.resolved) {
      EXPECT_EQ(o.value, *c.resolved);
    }
  }
}

TEST_F(DesktopCommands, ResolveFormsOneAbsolutePath) {
  // Entries are combined from left to right, and an absolute entry starts over. For example, "/a"
  // + "b" gives /a/b, then "../c/" gives /a/c with the trailing slash dropped. In the second case
  // "x" is discarded when "/b" arrives.
  EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/a", "b", "../c/"}}}).value, "/a/c");
  EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"x", "/b", "c"}}}).value, "/b/c");
  const Outcome relative = call("plugin:path|resolve", {{"paths", {"d"}}});
  ASSERT_TRUE(relative.ok);
  // A result that is still relative is made absolute against the process's current working
  // directory.
  EXPECT_EQ(relative.value, (std::filesystem::current_path() / "d").string());
  EXPECT_EQ(call("plugin:path|resolve", {{"paths", 5}}).error,
            "invalid args `paths` for command `resolve`: invalid type: integer `5`, expected a "
            "sequence of strings");
}

// The chooser's options reach the host field by field. The answer arrives only when the fake's
// stored continuation runs: a path answers that string, and nullopt answers null.
TEST_F(DesktopCommands, SaveChooserAnswersThePathOrNull) {
  std::optional<Outcome> got;
  Json body{{"key", router.config().app_key},
            {"cmd", "plugin:dialog|save"},
            {"payload",
             {{"options",
               {{"title", "Exportar"},
                {"defaultPath", "/home/ana/chat.md"},
                {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}}}}};
  router.handle({"main", "main", k_app_page, body.dump()}, [&](Outcome o) { got = o; });
  ASSERT_EQ(host.save_calls.size(), 1u);
  EXPECT_EQ(host.save_calls[0].options.title, "Exportar");
  EXPECT_EQ(host.save_calls[0].options.default_path, "/home/ana/chat.md");
  ASSERT_EQ(host.save_calls[0].options.filters.size(), 1u);
  EXPECT_EQ(host.save_calls[0].options.filters[0].extensions, std::vector<std::string>{"md"});
  EXPECT_FALSE(got.has_value());  // the page waits while the chooser is open
  // pending_save is the continuation the fake kept from show_save_dialog. Calling it delivers the
  // user's choice as the page's answer.
  host.pending_save(std::string("/home/ana/chat.md"));
  ASSERT_TRUE(got && got->ok);
  EXPECT_EQ(got->value, "/home/ana/chat.md");

  got.reset();
  // A payload with no options still opens the chooser. Cancelling it is a successful null answer,
  // not an error.
  Json cancel{
      {"key", router.config().app_key}, {"cmd", "plugin:dialog|save"}, {"payload", Json::object()}};
  router.handle({"main", "main", k_app_page, cancel.dump()}, [&](Outcome o) { got = o; });
  host.pending_save(std::nullopt);
  ASSERT_TRUE(got && got->ok);
  EXPECT_TRUE(got->value.is_null());
  // This error is raised before any chooser opens, so it is answered during handle and the call
  // helper sees it.
  EXPECT_EQ(call("plugin:dialog|save", {{"options", 3}}).error,
            "invalid args `options` for command `save`: invalid type: integer `3`, expected a map");
}

TEST_F(DesktopCommands, MonitorQueriesDescribeTheDisplay) {
  // The fields follow MonitorState's order: name, frame, work area, scale factor, primary. The
  // right monitor starts at x=1920 and is primary, and window_monitor=1 places the window on it.
  host.monitor_list = {{"izquierda", 0, 0, 1920, 1080, 0, 32, 1920, 1048, 1.0, false},
                       {"derecha", 1920, 0, 2560, 1440, 1920, 0, 2560, 1400, 2.0, true}};
  host.window_monitor = 1;
  host.cursor = std::make_pair(100, 200);
  const Json right{
      {"name", "derecha"},
      {"position", {{"x", 1920}, {"y", 0}}},
      {"size", {{"width", 2560}, {"height", 1440}}},
      {"workArea",
       {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1400}}}}},
      {"scaleFactor", 2.0}};
  // Each monitor becomes name, position, size, workArea and scaleFactor. The primary flag is not
  // part of the JSON, because `right` has no such key and the comparison is exact.
  const Outcome all = call("plugin:window|available_monitors");
  ASSERT_TRUE(all.ok);
  ASSERT_EQ(all.value.size(), 2u);
  EXPECT_EQ(all.value[1], right);
  EXPECT_EQ(call("plugin:window|primary_monitor").value, right);
  EXPECT_EQ(call("plugin:window|current_monitor").value, right);
  // The left monitor covers x 0 to 1919, so 1919 falls on it and 1920 on the right one. A point
  // outside every monitor, such as x=-1, answers null.
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 1919}, {"y", 5}}).value["name"],
            "izquierda");
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 1920}, {"y", 5}}).value["name"],
            "derecha");
  EXPECT_TRUE(call("plugin:window|monitor_from_point", {{"x", -1}, {"y", 5}}).value.is_null());
  EXPECT_EQ(call("plugin:window|cursor_position").value, (Json{{"x", 100}, {"y", 200}}));
  // A label names another window to ask about; an unknown label gives "window not found: "
  // followed by the label.
  EXPECT_EQ(call("plugin:window|current_monitor", {{"label", "nada"}}).error,
            "window not found: nada");
  EXPECT_EQ(call("plugin:window|activity_name").error,
            "activity_name is not available on this platform");
}

}  // namespace
}  // namespace ruvo::bridge
