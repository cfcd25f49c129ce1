#pragma once
// A top-level window holding one web view, found by its label. All calls belong on the main
// thread. Requests whose outcome nobody needs (show, hide, focus) report nothing.

#include <functional>
#include <memory>
#include <string>

#include "result.hpp"

namespace ruvo::platform {

/// How the window is created; filled from the configuration record.
struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool devtools = false;
};

class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;

  void show();
  void hide();
  /// Restores the window when it is minimised (iconified).
  void unminimize();
  /// Gives the window the keyboard focus and raises it.
  void focus();
  void toggle_maximize();

  bool is_visible() const;
  /// True when the window is the active (focused) top-level window.
  bool is_focused() const;
  bool is_maximized() const;
  bool is_minimized() const;

  /// The address of the top page as the web view reports it now (empty before any load).
  std::string uri() const;
  void load_uri(const std::string& uri);

  /// Runs `script` in the top frame of the page. `done` (optional) receives the script's
  /// completion value as JSON text ("null" for undefined) or the JavaScript error text; it
  /// runs later on the main thread.
  void eval_js(const std::string& script,
               std::function<void(Result<std::string>)> done = nullptr);

  /// Runs `body` as the body of an async function in the top frame and waits for the promise
  /// it returns; `done` receives the settled value as JSON text or the rejection's text.
  void call_async_js(const std::string& body,
                     std::function<void(Result<std::string>)> done = nullptr);

  Impl& impl() { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

/// The window events a listener sees.
enum class WindowEventKind {
  CloseRequested,
  Focused,
  Unfocused,
  Shown,
  Hidden,
  /// The web view began showing a new document (a load or reload committed); moving within
  /// the same document (a fragment or history-state change) is not one.
  PageChanged,
  /// The web view finished loading a document, or gave up on it (a failed load ends too).
  PageLoaded,
};

/// One window event; a listener may cancel a close request.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : m_kind(kind) {}
  WindowEventKind kind() const { return m_kind; }
  /// Keeps the window open; only meaningful for CloseRequested.
  void prevent_close() { m_close_prevented = true; }
  bool close_prevented() const { return m_close_prevented; }

 private:
  WindowEventKind m_kind;
  bool m_close_prevented = false;
};

using WindowListener = std::function<void(Window&, WindowEvent&)>;

}  // namespace ruvo::platform
