/*
 * A Host for router tests that performs nothing and only records what it was asked. Dialog calls
 * append their window and options to a per-kind list and keep the completion callback, so a test
 * can inspect the request and later finish it by calling the pending function. Only the window
 * label "main" exists: it alone has a window state, a monitor and can be maximized. Tests preset
 * the public fields (monitors, cursor, user directories, open_error) before driving the router,
 * then read back the recorded calls.
 */
#pragma once
// A Host that records what commands asked of the platform, for the router tests.

#include <map>
#include <string>
#include <vector>

#include "router.hpp"

namespace ruvo::bridge::testing {

/// The router settings the router tests share: fixed keys, the app origin and scheme.
inline RouterConfig test_router_config() {
  // Fixed keys and identity so router tests compare against stable values rather than random ones.
  RouterConfig c;
  c.app_key = "appkey0123456789";
  c.remote_key = "remotekey0123456";
  c.app_origin = "app://localhost";
  c.scheme_names = {"app"};
  c.app = {"ruvo", "0.5.41", "app.ruvo.desktop", "2.50.6"};
  return c;
}

class FakeHost : public Host {
 public:
  void show_open_dialog(const std::string& window, platform::OpenDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // Records the request, then holds the callback; a second call overwrites the earlier pending
    // one.
    open_calls.push_back({window, std::move(options)});
    pending_open = std::move(done);
  }
  void show_message_dialog(const std::string& window, platform::MessageDialogOptions options,
                           std::function<void(std::string)> done) override {
    message_calls.push_back({window, std::move(options)});
    pending_message = std::move(done);
  }
  void show_save_dialog(const std::string& window, platform::SaveDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override {
    save_calls.push_back({window, std::move(options)});
    pending_save = std::move(done);
  }
  std::vector<MonitorState> monitors() override { return monitor_list; }
  std::optional<std::size_t> monitor_of(const std::string& label) override {
    // Any label other than "main" reports no monitor, whatever window_monitor holds.
    return label == "main" ? window_monitor : std::nullopt;
  }
  std::optional<std::pair<int, int>> cursor_position() override { return cursor; }
  std::optional<std::string> user_dir(platform::UserDir which) override {
    auto it = dirs.find(which);
    // Only directories a test put in dirs resolve; others report none.
    return it == dirs.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> executable_dir() override { return std::string("/opt/ruvo"); }
  std::optional<std::string> open_with_system(const std::string& path,
                                              const std::optional<std::string>&) override {
    opened.push_back(path);
    // Every path is recorded; the call returns open_error, so a test sets it to make opening fail.
    return open_error;
  }
  std::optional<WindowState> window_state(const std::string& label) override {
    if (label != "main") {
      return std::nullopt;
    }
    // Returns a copy of state, so callers cannot change the fake's window through it.
    return state;
  }
  bool toggle_maximize(const std::string& label) override {
    if (label != "main") {
      return false;
    }
    // Flips the flag on each successful call, so two toggles restore the original value.
    state.maximized = !state.maximized;
    return true;
  }
  std::vector<std::string> window_labels() override { return {"main"}; }
  void run_script(const std::string& webview, std::string script) override {
    // Scripts are queued with their target webview name in call order.
    scripts.push_back({webview, std::move(script)});
  }

  struct OpenCall {
    std::string window;
    platform::OpenDialogOptions options;
  };
  struct MessageCall {
    std::string window;
    platform::MessageDialogOptions options;
  };
  struct SaveCall {
    std::string window;
    platform::SaveDialogOptions options;
  };
  // Public fields: tests set the inputs directly and read the recorded calls and pending callbacks
  // after each router call.
  std::vector<SaveCall> save_calls;
  std::function<void(std::optional<std::string>)> pending_save;
  std::vector<MonitorState> monitor_list;
  std::optional<std::size_t> window_monitor;
  std::optional<std::pair<int, int>> cursor;
  std::map<platform::UserDir, std::string> dirs;
  std::vector<OpenCall> open_calls;
  std::vector<MessageCall> message_calls;
  std::function<void(std::optional<std::vector<std::string>>)> pending_open;
  std::function<void(std::string)> pending_message;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  // Starts visible at 1200 by 800, matching the shell's configured main-window size.
  WindowState state{.title = "ruvo", .visible = true, .width = 1200, .height = 800};
  std::vector<std::pair<std::string, std::string>> scripts;
};

}  // namespace ruvo::bridge::testing
