#pragma once
// Handling of one page request: invoke key, origin, permission, dispatch, arguments.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "channel.hpp"
#include "command_table.hpp"
#include "event_bus.hpp"
#include "open_scope.hpp"
#include "permissions.hpp"
#include "platform/dialogs.hpp"
#include "platform/user_dirs.hpp"
#include "resources.hpp"

namespace ruvo::bridge {

/// The outcome of one command: a JSON result or the page-visible error string.
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;

  static Outcome success(Json value) { return {true, std::move(value), {}}; }
  static Outcome failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

/// Answers one request exactly once, from any thread. Copies share one answer; if every copy
/// is dropped unanswered the page gets an error instead of a promise that never settles.
class Reply {
 public:
  using Sink = std::function<void(Outcome)>;
  Reply(std::string command, Sink sink);

  void resolve(Json value) const { send(Outcome::success(std::move(value))); }
  void reject(std::string error) const { send(Outcome::failure(std::move(error))); }
  void send(Outcome outcome) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

/// Window facts the read-only window queries answer from.
struct WindowState {
  std::string title;
  bool maximized = false, minimized = false, fullscreen = false, visible = false, focused = false;
  bool decorated = true, resizable = true, always_on_top = false;
  int x = 0, y = 0, width = 0, height = 0;               // outer frame, physical pixels
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  double scale_factor = 1.0;
};

/// One monitor as the monitor queries describe it (physical pixels).
struct MonitorState {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale_factor = 1.0;
  bool primary = false;
};

/// What the commands need from the platform. The real one drives GTK; tests use a fake.
class Host {
 public:
  virtual ~Host() = default;
  virtual void show_open_dialog(const std::string& window, platform::OpenDialogOptions options,
                                std::function<void(std::optional<std::vector<std::string>>)>) = 0;
  virtual void show_message_dialog(const std::string& window,
                                   platform::MessageDialogOptions options,
                                   std::function<void(std::string)>) = 0;
  virtual void show_save_dialog(const std::string& window, platform::SaveDialogOptions options,
                                std::function<void(std::optional<std::string>)>) = 0;
  virtual std::vector<MonitorState> monitors() = 0;
  /// Index into monitors() of the one showing the window `label`.
  virtual std::optional<std::size_t> monitor_of(const std::string& label) = 0;
  virtual std::optional<std::pair<int, int>> cursor_position() = 0;
  /// A well-known folder of the user (Home, Downloads, ...), if the session has one.
  virtual std::optional<std::string> user_dir(platform::UserDir which) = 0;
  /// The folder of the running program.
  virtual std::optional<std::string> executable_dir() = 0;
  /// Empty on success, else the error text.
  virtual std::optional<std::string> open_with_system(const std::string& path,
                                                      const std::optional<std::string>& with) = 0;
  virtual std::optional<WindowState> window_state(const std::string& label) = 0;
  /// False when no window has this label.
  virtual bool toggle_maximize(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  /// Runs a script in the top frame of the web view `webview`, in call order, from any thread.
  virtual void run_script(const std::string& webview, std::string script) = 0;
};

/// Facts about the application the `app` commands answer.
struct AppFacts {
  std::string name;
  std::string version;
  std::string identifier;
  std::string runtime_version;
};

/// Router settings fixed when the shell starts.
struct RouterConfig {
  /// Keys written into pages' bridge scripts. The app key goes only into pages under the app
  /// origin; pages elsewhere get the other key, so a request carrying it is never app content.
  std::string app_key;
  std::string remote_key;
  std::string app_origin;                 // e.g. "app://localhost"
  std::vector<std::string> scheme_names;  // registered custom schemes, e.g. {"app"}
  AppFacts app;
  OpenScope open_scope = OpenScope::default_scope();
};

/// One message as the transport delivers it.
struct PageMessage {
  std::string window;   // label of the window holding the web view
  std::string webview;  // label of the web view
  std::string page_uri;
  std::string body;  // JSON text sent by the bridge script
};

/// Everything a command may use while it runs.
struct Call {
  const CommandDef& def;
  const PageMessage& message;
  const Args& args;
  Host& host;
  ResourceTable& resources;
  EventBus& events;
  const RouterConfig& config;
  Reply reply;

  /// A channel that sends into the calling page.
  std::shared_ptr<Channel> channel(ChannelRef ref) const;
};

/// A command implementation. It answers through `call.reply`, now or later from any thread;
/// an ArgError it throws becomes the page's error.
using Handler = std::function<void(Call& call)>;

/// What became of a message.
enum class Disposition {
  Dropped,   // bad key or unreadable message: no answer, the sink was not used
  Answered,  // the sink was or will be called exactly once
};

/// The page bridge's request handling.
class Router {
 public:
  Router(RouterConfig config, Host& host);

  /// Handles one message in the fixed order: key, origin, permission, dispatch, arguments.
  Disposition handle(const PageMessage& message, Reply::Sink sink);

  /// Installs the implementation of a table command; false when the identifier is not in the
  /// table (the permission set is fixed at build time).
  bool bind(std::string_view identifier, Handler handler);

  /// The resource table of a web view (created on first use).
  ResourceTable& resources(const std::string& webview);

  /// Drops a web view's resources (it was destroyed or left the page).
  void forget_webview(const std::string& webview);

  const RouterConfig& config() const { return m_config; }

 private:
  RouterConfig m_config;
  Host& m_host;
  std::map<std::string, Handler, std::less<>> m_handlers;
  std::map<std::string, std::unique_ptr<ResourceTable>, std::less<>> m_resources;
  EventBus m_events;
};

/// Installs the built-in command implementations into `router`.
void bind_builtin_commands(Router& router);

/// Writes one error line on standard error with the bridge's area tag.
void log_error(std::string_view line);

}  // namespace ruvo::bridge
