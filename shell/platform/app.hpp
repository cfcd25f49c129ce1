#pragma once
// The running application: event loop, windows by label, typed state store and the web
// context's schemes, scripts and page messages. One per process, used on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "state_store.hpp"
#include "web.hpp"
#include "window.hpp"

namespace ruvo::platform {

/// Event-loop notifications for the run-event handler.
enum class RunEvent {
  Ready,  // the loop runs; the main window may be created now
  Exit,   // the loop is about to end; the process ends right after
};

class App {
 public:
  struct Impl;
  /// Initialises the windowing system. Fails when no display can be opened.
  static Result<std::unique_ptr<App>> create();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Registers `scheme` on the web context. Call before the first window is created, since
  /// pages loaded earlier cannot use it. Further settings (secure, CORS) go through the
  /// web context in linux/native.hpp.
  Result<void> register_uri_scheme(const std::string& scheme, SchemeHandler handler);

  /// Adds a script run at document start in every later page load. Non-empty `allow_urls`
  /// limit it to pages whose address matches one of the URL patterns (WebKit's
  /// "scheme://host/path" form with `*`); `block_urls` exclude pages.
  void add_user_script(const std::string& source, ScriptFrames frames,
                       std::vector<std::string> allow_urls = {},
                       std::vector<std::string> block_urls = {});

  /// Makes `window.webkit.messageHandlers.<name>` available to pages; its postMessage()
  /// returns a promise settled through the MessageReply given to `handler`.
  Result<void> add_message_handler(const std::string& name, PageMessageHandler handler);

  /// Listeners see every window event of every window, in adding order.
  void add_window_listener(WindowListener listener);

  /// Creates a window and starts loading its address. Labels are unique.
  Result<Window*> create_window(const WindowOptions& options);

  /// The window with `label`, or nullptr.
  Window* window(std::string_view label);

  StateStore& state();

  /// Runs the event loop until an exit is requested. `on_event` gets Ready once when the loop
  /// starts and Exit once before it ends. Returns the requested exit code.
  int run(std::function<void(App&, RunEvent)> on_event);

  /// Asks the loop to end with `code`; Exit is delivered first. Fails when no loop runs. A
  /// request while one is pending succeeds and keeps the first code.
  Result<void> request_exit(int code);

  /// Ends the process at once with `code` after the platform's clean-up; no Exit event.
  [[noreturn]] void exit_now(int code);

  Impl& impl() { return *m_impl; }

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ruvo::platform
