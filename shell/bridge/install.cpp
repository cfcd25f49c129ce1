/*
 * Installs the page bridge on an app. It builds a Router over a PlatformHost, which forwards each
 * host query to the platform's window, dialog and monitor functions, then binds the built-in
 * commands. Both objects are stored in the app's managed state, so installed_router can find them
 * and a second install refuses. Two invoke keys are made, one for app-scheme pages and one for all
 * others, and a script variant is built for each. Page messages go to the router, answers reach
 * the page on the main thread, dropped requests are parked in a bounded queue, and a page change
 * makes the router forget that web view.
 */
#include "install.hpp"

#include <deque>

#include "platform/child_process.hpp"
#include "platform/dialogs.hpp"
#include "platform/dispatcher.hpp"
#include "platform/open_uri.hpp"
#include "platform/window_info.hpp"
#include "scripts.hpp"

namespace ruvo::bridge {
namespace {

// Pages that get the app key. A page only ever sees the key of its own kind, because WebKit
// injects each variant of the bridge script only into matching documents.
const std::vector<std::string> k_app_pages{"app://localhost/*", "app://app.localhost/*"};

// Requests with a wrong key get no answer; their replies are parked here so that the page's
// promise stays pending. The bound keeps a flood from growing without limit: the oldest
// parked reply is then released (its promise rejects with the transport's "no reply").
constexpr size_t k_max_parked = 256;

class PlatformHost : public Host {
 public:
  // labels is the configured set of window labels, and window_labels reports only those among them
  // whose window currently exists.
  PlatformHost(platform::App& app, std::vector<std::string> labels)
      : m_app(app), m_labels(std::move(labels)) {}

  void show_open_dialog(const std::string& window, platform::OpenDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    platform::show_open_dialog(m_app.window(window), std::move(options), std::move(done));
  }
  void show_message_dialog(const std::string& window, platform::MessageDialogOptions options,
                           std::function<void(std::string)> done) override {
    platform::show_message_dialog(m_app.window(window), std::move(options), std::move(done));
  }
  void show_save_dialog(const std::string& window, platform::SaveDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override {
    platform::show_save_dialog(m_app.window(window), std::move(options), std::move(done));
  }
  std::vector<MonitorState> monitors() override {
    std::vector<MonitorState> out;
    for (const platform::MonitorInfo& m : platform::monitors()) {
      out.push_back({m.name, m.x, m.y, m.width, m.height, m.work_x, m.work_y, m.work_width,
                     m.work_height, m.scale_factor, m.primary});
    }
    return out;
  }
  // An unknown label gives nullopt, which current_monitor never reaches because it checks the
  // window first.
  std::optional<std::size_t> monitor_of(const std::string& label) override {
    platform::Window* w = m_app.window(label);
    return w != nullptr ? platform::monitor_of(*w) : std::nullopt;
  }
  std::optional<std::pair<int, int>> cursor_position() override {
    return platform::cursor_position();
  }
  std::optional<std::string> user_dir(platform::UserDir which) override {
    return platform::user_dir(which);
  }
  std::optional<std::string> executable_dir() override {
    auto path = platform::current_executable_path();
    if (!path.ok()) {
      return std::nullopt;
    }
    // The folder is everything before the last '/': a path with no slash gives nullopt, and "/app"
    // gives an empty string.
    const auto slash = path->rfind('/');
    return slash == std::string::npos ? std::nullopt
                                      : std::optional<std::string>(path->substr(0, slash));
  }
  std::optional<std::string> open_with_system(const std::string& path,
                                              const std::optional<std::string>& with) override {
    return platform::open_with_system(path, with);
  }
  std::optional<WindowState> window_state(const std::string& label) override {
    // Each call builds a fresh snapshot: maximized, minimized, visible and focused come from the
    // window object, and the rest comes from window_info.
    platform::Window* w = m_app.window(label);
    if (w == nullptr) {
      return std::nullopt;
    }
    auto info = platform::window_info(*w);
    WindowState s;
    s.title = info.title;
    s.maximized = w->is_maximized();
    s.minimized = w->is_minimized();
    s.visible = w->is_visible();
    s.focused = w->is_focused();
    s.fullscreen = info.fullscreen;
    s.decorated = info.decorated;
    s.resizable = info.resizable;
    s.always_on_top = info.always_on_top;
    s.x = info.x;
    s.y = info.y;
    s.width = info.width;
    s.height = info.height;
    s.inner_x = info.inner_x;
    s.inner_y = info.inner_y;
    s.inner_width = info.inner_width;
    s.inner_height = info.inner_height;
    s.scale_factor = info.scale_factor;
    return s;
  }
  bool toggle_maximize(const std::string& label) override {
    platform::Window* w = m_app.window(label);
    if (w == nullptr) {
      return false;
    }
    w->toggle_maximize();
    return true;
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& label : m_labels) {
      if (m_app.window(label) != nullptr) {
        out.push_back(label);
      }
    }
    return out;
  }
  void run_script(const std::string& webview, std::string script) override {
    // Always through the main loop's queue, so scripts keep their call order whichever thread
    // they come from.
    platform::App* app = &m_app;
    // The window is looked up again when the task runs, so a script for a window that closed in
    // the meantime is dropped.
    platform::post_to_main([app, webview, script = std::move(script)] {
      if (platform::Window* w = app->window(webview)) {
        w->eval_js(script);
      }
    });
  }

 private:
  platform::App& m_app;
  std::vector<std::string> m_labels;
};

// Everything one installation owns. It lives in the app state behind a shared_ptr, and the window
// and message listeners capture a raw pointer to it.
struct Installed {
  std::unique_ptr<PlatformHost> host;
  std::unique_ptr<Router> router;
  std::deque<std::shared_ptr<platform::MessageReply>> parked;
};

using InstalledSlot = std::shared_ptr<Installed>;

void answer(const std::shared_ptr<platform::MessageReply>& reply, const Outcome& outcome) {
  // Success goes out as {"value": ...} and failure as {"error": ...}; dumping with replace turns
  // invalid UTF-8 in strings into U+FFFD instead of throwing.
  Json wire = outcome.ok ? Json{{"value", outcome.value}} : Json{{"error", outcome.error}};
  reply->resolve_json(wire.dump(-1, ' ', false, Json::error_handler_t::replace));
}


}  // namespace

platform::Result<Router*> install(platform::App& app, InstallSettings settings) {
  // One bridge per app: a second install fails before any new keys are made.
  if (installed_router(app) != nullptr) {
    return platform::fail("the page bridge is already installed");
  }
  RouterConfig config;
  try {
    // A failure to make a key arrives as an exception and is returned as a failed Result with its
    // message.
    config.app_key = make_invoke_key();
    config.remote_key = make_invoke_key();
  } catch (const std::exception& e) {
    return platform::fail(e.what());
  }
  config.app_origin = std::string(platform::k_app_origin);
  config.scheme_names = {std::string(platform::k_app_scheme)};
  config.app = std::move(settings.app);
  // An empty runtime_version in the settings is filled from the web engine's version.
  if (config.app.runtime_version.empty()) {
    config.app.runtime_version = platform::web_engine_version();
  }
  config.open_scope = settings.open_scope;

  auto installed = std::make_shared<Installed>();
  // The host is created before the router, which is given the host, and both are owned by the same
  // Installed.
  installed->host = std::make_unique<PlatformHost>(app, settings.window_labels);
  installed->router = std::make_unique<Router>(std::move(config), *installed->host);
  bind_builtin_commands(*installed->router);
  // The raw pointer is taken before the shared_ptr is moved into the app state, and it is what the
  // listeners below capture.
  Installed* state = installed.get();
  app.state().manage<InstalledSlot>(std::move(installed));

  // The bridge set-up goes only into top frames: frames of other origins inside a page must
  // not learn a key.
  const RouterConfig& rc = state->router->config();
  // Both variants share the handler name, the two separator strings and the prototype setting, and
  // they differ only in invoke_key.
  ScriptSettings app_scripts{rc.app_key, k_handler_name, "/", ":", settings.freeze_prototype};
  ScriptSettings remote_scripts = app_scripts;
  remote_scripts.invoke_key = rc.remote_key;
  std::vector<std::string> for_app, for_remote;
  try {
    for_app = injected_scripts(app_scripts);
    for_remote = injected_scripts(remote_scripts);
  } catch (const std::exception& e) {
    return platform::fail(e.what());
  }
  // Script 0 differs per key: k_app_pages is given to the app variant in one list and to the
  // remote variant in the other, so each page receives exactly one key. Scripts from index 1 on
  // are taken from the app list and added for every page.
  app.add_user_script(for_app[0], platform::ScriptFrames::TopOnly, k_app_pages, {});
  app.add_user_script(for_remote[0], platform::ScriptFrames::TopOnly, {}, k_app_pages);
  for (size_t i = 1; i < for_app.size(); ++i) {
    app.add_user_script(for_app[i], platform::ScriptFrames::TopOnly);
  }

  // Handles belong to the page that received them: a new document in the web view can never
  // name them, so what the old one held (update records, downloaded packages) is let go.
  app.add_window_listener([state](platform::Window& window, platform::WindowEvent& event) {
    if (event.kind() == platform::WindowEventKind::PageChanged) {
      state->router->forget_webview(window.label());
    }
  });

  auto handled = app.add_message_handler(
      k_handler_name,
      [state](const platform::PageMessage& m, std::shared_ptr<platform::MessageReply> reply) {
        // The window label serves as both window and web view label, in line with one web view per
        // window.
        PageMessage message{m.window_label, m.window_label, m.page_uri, m.body};
        auto disposition = state->router->handle(message, [reply](Outcome outcome) {
          // Answers are given on the main thread, and an outcome that arrives on any other thread
          // is posted there.
          if (platform::is_main_thread()) {
            answer(reply, outcome);
          } else {
            platform::post_to_main([reply, outcome = std::move(outcome)] { answer(reply, outcome); });
          }
        });
        if (disposition == Disposition::Dropped) {
          // A dropped request's reply is kept in parked, and once the queue holds k_max_parked + 1
          // entries the oldest is released.
          state->parked.push_back(std::move(reply));
          if (state->parked.size() > k_max_parked) {
            state->parked.pop_front();
          }
        }
      });
  if (!handled) {
    // A failed handler registration is reported with the platform's error text.
    return platform::fail(handled.error());
  }
  return state->router.get();
}

Router* installed_router(platform::App& app) {
  auto* slot = app.state().try_get<InstalledSlot>();
  // Null when nothing is installed or the stored slot is empty.
  return slot != nullptr && *slot ? (*slot)->router.get() : nullptr;
}

}  // namespace ruvo::bridge
