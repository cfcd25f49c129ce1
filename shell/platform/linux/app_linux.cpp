// GTK3 + WebKitGTK 4.1 implementation of the application, its windows and the web context.
// Each window gets its own user content manager so that a page message can name the window
// it came from; scripts and message handlers are replayed onto every window's manager.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <vector>

#include "../app.hpp"
#include "../dispatcher.hpp"
#include "../std_streams.hpp"
#include "gobject_ptr.hpp"
#include "native.hpp"

namespace ruvo::platform {

using linux_native::GObjectPtr;

namespace {

// A script as registered with the app, kept so that every window created later gets it too; empty
// allow or block lists reach WebKit as no list at all.
struct UserScript {
  std::string source;
  ScriptFrames frames;
  std::vector<std::string> allow_urls;
  std::vector<std::string> block_urls;
};

// Held through unique_ptr so its address stays fixed while HandlerBinding objects point at it,
// even as the owning vector grows.
struct MessageHandlerEntry {
  std::string name;
  PageMessageHandler handler;
};

}  // namespace

// Per-window state that the GTK signal handlers receive as user data. The destroy handler nulls
// window and view, and every Window method checks them before use, so this object can outlive its
// widgets.
struct Window::Impl {
  App::Impl* app = nullptr;
  Window* self = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool minimized = false;
  bool shown_once = false;
  std::vector<gint64> crashes;  // monotonic times of recent web process crashes
};

// Holds one reference each to the WebKit reply and its JavaScript context, and the MessageReply
// destructor drops them. The atomic flag lets only the first resolve or reject answer the page,
// whatever thread it comes from.
struct MessageReply::Impl {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> answered{false};
};

// Owns every window, listener, script, message handler and scheme handler for the life of the app;
// each window keeps a pointer back to it for emitting events.
struct App::Impl {
  App* self = nullptr;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  bool running = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::function<void(App&, RunEvent)> on_event;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<WindowListener> listeners;
  std::vector<UserScript> scripts;
  std::vector<std::unique_ptr<MessageHandlerEntry>> message_handlers;
  std::vector<std::unique_ptr<SchemeHandler>> scheme_handlers;
  StateStore state;

  // Calls the listeners in registration order with the same event object, so a later listener sees
  // what an earlier one did, such as preventing a close. An exception is swallowed so the
  // remaining listeners still run and nothing unwinds through GTK's C callbacks.
  void emit(Window& window, WindowEvent& event) {
    for (auto& listener : listeners) {
      try {
        listener(window, event);
      } catch (...) {
        // Listener failures stay inside the listener.
      }
    }
  }
};

// ---------------------------------------------------------------------------------------
// MessageReply

namespace {

// Runs `work` with its own references to the reply and its JavaScript context, on the main
// thread: WebKit objects must not be touched from the worker threads that finish commands.
void with_reply_on_main(WebKitScriptMessageReply* reply, JSCContext* context,
                        std::function<void(WebKitScriptMessageReply*, JSCContext*)> work) {
  if (is_main_thread()) {
    work(reply, context);
    return;
  }
  // References are taken before posting because the MessageReply, and its own references with it,
  // may be destroyed before the posted work runs; the work drops them once it is done.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  post_to_main([reply, context, work = std::move(work)] {
    work(reply, context);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

MessageReply::MessageReply(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// An unanswered reply is rejected with "no reply" so that the page's call never stays pending.
MessageReply::~MessageReply() {
  reject("no reply");  // no-op when answered
  WebKitScriptMessageReply* reply = m_impl->reply;
  JSCContext* context = m_impl->context;
  if (is_main_thread()) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  } else {
    // A rejection posted just above holds references of its own and runs first.
    post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
}

void MessageReply::resolve_json(const std::string& json) {
  // exchange returns the old flag, so when two threads race, only the one that flips it from false
  // goes on.
  if (m_impl->answered.exchange(true)) {
    return;
  }
  with_reply_on_main(m_impl->reply, m_impl->context,
                     [json](WebKitScriptMessageReply* reply, JSCContext* context) {
                       GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, json.c_str()));
                       // When the text is not valid JSON, the context may hold an exception; it is
                       // cleared so it is not left behind, and the page receives null instead.
                       if (!value || jsc_context_get_exception(context) != nullptr) {
                         jsc_context_clear_exception(context);
                         value.reset(jsc_value_new_null(context));
                       }
                       webkit_script_message_reply_return_value(reply, value.get());
                     });
}

void MessageReply::reject(const std::string& message) {
  if (m_impl->answered.exchange(true)) {
    return;
  }
  with_reply_on_main(m_impl->reply, m_impl->context,
                     [message](WebKitScriptMessageReply* reply, JSCContext*) {
                       webkit_script_message_reply_return_error_message(reply, message.c_str());
                     });
}

bool MessageReply::answered() const { return m_impl->answered; }

// ---------------------------------------------------------------------------------------
// Window

namespace {

// A NULL-terminated array view of `urls`, or NULL when empty (no restriction).
std::vector<const gchar*> url_list(const std::vector<std::string>& urls) {
  // The pointers point into the strings of `urls`, so the result is valid only while `urls` lives;
  // the trailing null ends WebKit's list.
  std::vector<const gchar*> out;
  for (const auto& url : urls) {
    out.push_back(url.c_str());
  }
  out.push_back(nullptr);
  return out;
}

void add_script_to(WebKitUserContentManager* content, const UserScript& script) {
  auto allow = url_list(script.allow_urls);
  auto block = url_list(script.block_urls);
  // Scripts are injected at document start, before the page's own content loads.
  WebKitUserScript* user_script = webkit_user_script_new(
      script.source.c_str(),
      script.frames == ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                         : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      script.allow_urls.empty() ? nullptr : allow.data(),
      script.block_urls.empty() ? nullptr : block.data());
  // The manager keeps its own reference, so this one is dropped at once.
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

// Allocated on the heap for each connection and deleted by the signal's destroy notify when the
// connection goes away.
struct HandlerBinding {
  Window::Impl* window;
  MessageHandlerEntry* entry;
};

// Builds a PageMessage from the window's label, its current address and the body: a string passes
// as is, and any other value passes as JSON text, so {a: 1} arrives as {"a":1}. The handler gets
// the reply under shared ownership, so it can answer after this returns, from another thread; TRUE
// tells WebKit the message was taken.
gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* binding = static_cast<HandlerBinding*>(user_data);
  PageMessage message;
  message.window_label = binding->window->label;
  const gchar* uri = webkit_web_view_get_uri(binding->window->view);
  message.page_uri = uri != nullptr ? uri : "";
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message.body = text != nullptr ? text : "";
    g_free(text);
  } else {
    gchar* json = jsc_value_to_json(value, 0);
    message.body = json != nullptr ? json : "null";
    g_free(json);
  }
  auto impl = std::make_unique<MessageReply::Impl>();
  impl->reply = webkit_script_message_reply_ref(reply);
  impl->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto shared = std::make_shared<MessageReply>(std::move(impl));
  try {
    binding->entry->handler(message, shared);
  } catch (...) {
    // A handler that threw after answering is not affected, because reject does nothing once the
    // reply is answered.
    shared->reject("internal error");
  }
  return TRUE;
}

void bind_handler(Window::Impl* window, MessageHandlerEntry* entry) {
  // A null world name registers the handler in the default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      window->content, entry->name.c_str(), nullptr);
  // The detail after "::" limits this connection to messages sent under this handler's name.
  const std::string signal = "script-message-with-reply-received::" + entry->name;
  g_signal_connect_data(
      window->content, signal.c_str(), G_CALLBACK(on_message_with_reply),
      new HandlerBinding{window, entry},
      [](gpointer data, GClosure*) { delete static_cast<HandlerBinding*>(data); },
      G_CONNECT_DEFAULT);
}

// Listeners may prevent the close, and returning TRUE then stops GTK from destroying the window.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  WindowEvent event(WindowEventKind::CloseRequested);
  window->app->emit(*window->self, event);
  return event.close_prevented() ? TRUE : FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  WindowEvent event(WindowEventKind::Focused);
  window->app->emit(*window->self, event);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  WindowEvent event(WindowEventKind::Unfocused);
  window->app->emit(*window->self, event);
  return FALSE;
}

void on_show(GtkWidget*, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  WindowEvent event(WindowEventKind::Shown);
  window->app->emit(*window->self, event);
}

void on_hide(GtkWidget*, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  WindowEvent event(WindowEventKind::Hidden);
  window->app->emit(*window->self, event);
}

// Only two load stages become events: committed becomes PageChanged and finished becomes
// PageLoaded; started and redirected are ignored.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer user_data) {
  if (load_event != WEBKIT_LOAD_COMMITTED && load_event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  auto* window = static_cast<Window::Impl*>(user_data);
  WindowEvent event(load_event == WEBKIT_LOAD_COMMITTED ? WindowEventKind::PageChanged
                                                        : WindowEventKind::PageLoaded);
  window->app->emit(*window->self, event);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  // Tracks the iconified bit on each state change; returning FALSE lets the default handling run
  // as well.
  window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// A crashed (or memory-starved) web process leaves a blank view: load the page again, as a
// browser tab would. A page that brings its process down at once every time is given up on
// after a few tries, rather than looping.
constexpr int k_max_reloads = 3;
constexpr gint64 k_reload_window_us = 60 * G_USEC_PER_SEC;

// Keeps the times of crashes from the last minute. With crashes at 0 s, 10 s and 20 s the list
// holds three and the page is reloaded each time; a fourth at 30 s makes four, more than
// k_max_reloads, and the view is left as it is. The crash that gives up still counts, so a further
// crash before the older ones age out gives up too.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  // A process ended through the API was stopped on purpose, so it is not reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    return;
  }
  auto* window = static_cast<Window::Impl*>(user_data);
  const gint64 now = g_get_monotonic_time();
  std::erase_if(window->crashes, [now](gint64 at) { return now - at > k_reload_window_us; });
  window->crashes.push_back(now);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "sin memoria" : "caído";
  if (static_cast<int>(window->crashes.size()) > k_max_reloads) {
    write_line(StdStream::Err, std::string("[ventana] proceso web ") + why +
                                   " de nuevo; no se recarga más");
    return;
  }
  write_line(StdStream::Err, std::string("[ventana] proceso web ") + why +
                                 "; recargando la página");
  // The view may already show a blank document in place of the page; load the page's own
  // address again rather than whatever the view holds now.
  const gchar* uri = webkit_web_view_get_uri(view);
  // An empty address or about:blank falls back to reloading whatever the view holds.
  if (uri != nullptr && *uri != '\0' && g_strcmp0(uri, "about:blank") != 0) {
    webkit_web_view_load_uri(view, uri);
  } else {
    webkit_web_view_reload(view);
  }
}

// The Window and its Impl stay in the app's list; with these nulled, its methods do nothing and
// App::window no longer finds it, which frees its label for reuse.
void on_destroy(GtkWidget*, gpointer user_data) {
  auto* window = static_cast<Window::Impl*>(user_data);
  window->window = nullptr;
  window->view = nullptr;
}

// One completion serves both kinds of script call, and the template chooses the finish function.
// The callback goes into a unique_ptr so it is freed on every path. A null callback means the
// caller wanted no result, but the finish still runs so the result and the error are released.
template <bool k_async>
void on_js_finished(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<std::function<void(Result<std::string>)>> callback(
      static_cast<std::function<void(Result<std::string>)>*>(user_data));
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      k_async ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                      result, &error)
              : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result,
                                                           &error));
  if (!callback) {
    g_clear_error(&error);
    return;
  }
  if (!value) {
    std::string message = error != nullptr ? error->message : "script failed";
    g_clear_error(&error);
    (*callback)(fail(message));
    return;
  }
  // An undefined result, or one that yields no JSON text, reaches the callback as "null".
  std::string json = "null";
  if (!jsc_value_is_undefined(value.get())) {
    gchar* text = jsc_value_to_json(value.get(), 0);
    if (text != nullptr) {
      json = text;
      g_free(text);
    }
  }
  value.reset();
  (*callback)(json);
}

std::uint32_t focus_timestamp(GtkWindow* window) {
  // Window managers refuse focus requests without a recent timestamp (focus-stealing
  // prevention); a hand-over or hotkey has no GTK event, so ask the X server for its time.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Outside X11 no server time is available, so GDK_CURRENT_TIME is used.
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    return gdk_x11_get_server_time(gdk_window);
  }
  return GDK_CURRENT_TIME;
}

}  // namespace

// self lets the signal handlers, which hold only the Impl, hand the public Window to listeners.
Window::Window(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { m_impl->self = this; }
Window::~Window() = default;

const std::string& Window::label() const { return m_impl->label; }

// The first show uses show_all so that the web view inside appears with the window; later shows
// affect only the window. For a hidden window, create_window shows the view itself and then sets
// shown_once.
void Window::show() {
  if (m_impl->window == nullptr) {
    return;
  }
  if (!m_impl->shown_once) {
    m_impl->shown_once = true;
    gtk_widget_show_all(GTK_WIDGET(m_impl->window));
  } else {
    gtk_widget_show(GTK_WIDGET(m_impl->window));
  }
}

void Window::hide() {
  if (m_impl->window != nullptr) {
    gtk_widget_hide(GTK_WIDGET(m_impl->window));
  }
}

void Window::unminimize() {
  if (m_impl->window != nullptr) {
    gtk_window_deiconify(m_impl->window);
  }
}

void Window::focus() {
  if (m_impl->window != nullptr) {
    gtk_window_present_with_time(m_impl->window, focus_timestamp(m_impl->window));
  }
}

void Window::toggle_maximize() {
  if (m_impl->window == nullptr) {
    return;
  }
  if (gtk_window_is_maximized(m_impl->window)) {
    gtk_window_unmaximize(m_impl->window);
  } else {
    gtk_window_maximize(m_impl->window);
  }
}

bool Window::is_visible() const {
  return m_impl->window != nullptr && gtk_widget_get_visible(GTK_WIDGET(m_impl->window));
}

bool Window::is_focused() const {
  return m_impl->window != nullptr && gtk_window_is_active(m_impl->window);
}

bool Window::is_maximized() const {
  return m_impl->window != nullptr && gtk_window_is_maximized(m_impl->window);
}

// Reflects the last window-state event, not a fresh query.
bool Window::is_minimized() const { return m_impl->window != nullptr && m_impl->minimized; }

std::string Window::uri() const {
  if (m_impl->view == nullptr) {
    return {};
  }
  const gchar* uri = webkit_web_view_get_uri(m_impl->view);
  return uri != nullptr ? uri : "";
}

void Window::load_uri(const std::string& uri) {
  if (m_impl->view != nullptr) {
    webkit_web_view_load_uri(m_impl->view, uri.c_str());
  }
}

// The callback moves to the heap and on_js_finished frees it; the script's result comes back as
// JSON text. Without `done`, nothing is allocated and the result is discarded.
void Window::eval_js(const std::string& script, std::function<void(Result<std::string>)> done) {
  if (m_impl->view == nullptr) {
    if (done) {
      done(fail("the window is gone"));
    }
    return;
  }
  auto* callback = done ? new std::function<void(Result<std::string>)>(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(m_impl->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_js_finished<false>, callback);
}

// Works like eval_js, but `body` runs as the body of an async function, and that function's
// settled value is returned.
void Window::call_async_js(const std::string& body,
                           std::function<void(Result<std::string>)> done) {
  if (m_impl->view == nullptr) {
    if (done) {
      done(fail("the window is gone"));
    }
    return;
  }
  auto* callback = done ? new std::function<void(Result<std::string>)>(std::move(done)) : nullptr;
  webkit_web_view_call_async_javascript_function(
      m_impl->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr, on_js_finished<true>, callback);
}

// ---------------------------------------------------------------------------------------
// App

App::App(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { m_impl->self = this; }
App::~App() = default;

// Fails when GTK cannot open a display; the one web context made here is shared by every window.
Result<std::unique_ptr<App>> App::create() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the display");
  }
  auto impl = std::make_unique<Impl>();
  impl->context = webkit_web_context_new();
  return std::unique_ptr<App>(new App(std::move(impl)));
}

namespace {

// One scheme request on its way: read on the main thread, answered on a worker, handed back
// to the web view on the main thread (WebKit's objects belong to it).
struct SchemeJob {
  // Points into App::Impl::scheme_handlers, which keeps the handler for the life of the app.
  SchemeHandler* handler = nullptr;
  // Holds a reference so the request stays alive until it is finished on the main thread.
  GObjectPtr<WebKitURISchemeRequest> request;
  SchemeRequest in;
  SchemeResponse out;
  // Set on the worker; finish_scheme_job hands it to the stream and then drops this reference.
  GBytes* body = nullptr;
};

// Runs on the main thread. The memory stream takes its own reference to the body, so the job's
// reference is dropped at once; the job is deleted at the end and must not be touched after that.
void finish_scheme_job(SchemeJob* job) {
  const gsize size = g_bytes_get_size(job->body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(job->body));
  g_bytes_unref(job->body);
  GObjectPtr<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(stream.get(), size));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(job->out.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job->out.headers) {
    // Content-Type is matched without regard to case and is also set through the response's own
    // setter; every header, that one included, is appended as well.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Takes ownership of the headers.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(job->request.get(), response);
  delete job;
}

// Runs on a pool thread, or inline as a fallback: it calls the handler, turns any exception into a
// plain-text 500, then posts the finish to the main thread.
void run_scheme_job(gpointer data, gpointer) {
  auto* job = static_cast<SchemeJob*>(data);
  try {
    job->out = (*job->handler)(job->in);
  } catch (...) {
    job->out = SchemeResponse{500, {{"Content-Type", "text/plain"}}, "internal error"};
  }
  // The body moves into the stream's bytes without a copy.
  auto* body = new std::string(std::move(job->out.body));
  // The free function deletes the string when the last reference to the bytes goes away.
  job->body = g_bytes_new_with_free_func(body->data(), body->size(),
                                         [](gpointer b) { delete static_cast<std::string*>(b); },
                                         body);
  post_to_main([job] { finish_scheme_job(job); });
}

// A few threads shared by every scheme: enough that one large answer does not hold back the
// small ones behind it, few enough to leave the cores to the web process during a load.
class SchemePool {
 public:
  // Two threads, not exclusive to this pool.
  SchemePool() { m_pool = g_thread_pool_new(run_scheme_job, nullptr, 2, FALSE, nullptr); }
  void push(SchemeJob* job) {
    // The inline call runs on the main thread, and its finish is still posted, so the request
    // completes on a later turn of the loop.
    if (m_pool == nullptr || !g_thread_pool_push(m_pool, job, nullptr)) {
      run_scheme_job(job, nullptr);  // no thread to be had: answer here rather than never
    }
  }

 private:
  GThreadPool* m_pool = nullptr;
};

SchemePool& scheme_pool() {
  // Created on the first scheme request; a function-local static is initialized only once, even
  // when threads race.
  static SchemePool pool;
  return pool;
}

}  // namespace

// The handler moves to the heap and its address becomes WebKit's user data; scheme_handlers owns
// it and no destroy notify is passed, so WebKit never frees it. Each request is read on the main
// thread and queued on the pool.
Result<void> App::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  if (scheme.empty() || !handler) {
    return fail("invalid scheme registration");
  }
  auto* stored = new SchemeHandler(std::move(handler));
  webkit_web_context_register_uri_scheme(
      m_impl->context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer user_data) {
        auto* job = new SchemeJob;
        job->handler = static_cast<SchemeHandler*>(user_data);
        job->request = GObjectPtr<WebKitURISchemeRequest>(
            WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        job->in.uri = webkit_uri_scheme_request_get_uri(request);
        const gchar* method = webkit_uri_scheme_request_get_http_method(request);
        // A request without a method is treated as GET.
        job->in.method = method != nullptr ? method : "GET";
        scheme_pool().push(job);
      },
      stored, nullptr);
  m_impl->scheme_handlers.emplace_back(stored);
  return {};
}

// Stored so that create_window gives it to later windows, and added now, in registration order, to
// every window whose content manager exists.
void App::add_user_script(const std::string& source, ScriptFrames frames,
                          std::vector<std::string> allow_urls,
                          std::vector<std::string> block_urls) {
  m_impl->scripts.push_back({source, frames, std::move(allow_urls), std::move(block_urls)});
  for (auto& window : m_impl->windows) {
    if (window->impl().content != nullptr) {
      add_script_to(window->impl().content, m_impl->scripts.back());
    }
  }
}

// Names must be unique because each binding's signal is chosen by name. The handler is bound to
// every existing window, and create_window binds all stored handlers to each new one.
Result<void> App::add_message_handler(const std::string& name, PageMessageHandler handler) {
  if (name.empty() || !handler) {
    return fail("invalid message handler");
  }
  for (const auto& entry : m_impl->message_handlers) {
    if (entry->name == name) {
      return fail("message handler already registered: " + name);
    }
  }
  m_impl->message_handlers.push_back(
      std::make_unique<MessageHandlerEntry>(MessageHandlerEntry{name, std::move(handler)}));
  for (auto& window : m_impl->windows) {
    bind_handler(&window->impl(), m_impl->message_handlers.back().get());
  }
  return {};
}

void App::add_window_listener(WindowListener listener) {
  m_impl->listeners.push_back(std::move(listener));
}

// The label check goes through window(), which skips destroyed windows, so a label frees up once
// its window is destroyed.
Result<Window*> App::create_window(const WindowOptions& options) {
  if (window(options.label) != nullptr) {
    return fail("a window labelled '" + options.label + "' already exists");
  }
  auto impl = std::make_unique<Window::Impl>();
  impl->app = m_impl.get();
  impl->label = options.label;
  impl->content = webkit_user_content_manager_new();
  // The view shares the app's web context, and with it the registered schemes, but gets this
  // window's own content manager.
  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_impl->context,
                                            "user-content-manager", impl->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, options.devtools ? TRUE : FALSE);

  impl->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(impl->window, options.title.c_str());
  gtk_window_set_default_size(impl->window, options.width, options.height);
  gtk_window_set_resizable(impl->window, options.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(impl->window, options.decorations ? TRUE : FALSE);
  gtk_window_set_position(impl->window,
                          options.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  // Minimum-size hints apply only when either minimum is positive, and the other one then stays 0.
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(impl->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));

  // Stays valid after impl moves into the Window, because moving a unique_ptr leaves the object
  // where it is; the signal handlers use it as user data.
  Window::Impl* raw = impl.get();
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(impl->window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(impl->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect(impl->window, "show", G_CALLBACK(on_show), raw);
  g_signal_connect(impl->window, "hide", G_CALLBACK(on_hide), raw);
  g_signal_connect(impl->window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   raw);

  // Scripts and handlers are attached before the first load below, so the first page already has
  // them.
  for (const auto& script : m_impl->scripts) {
    add_script_to(impl->content, script);
  }
  auto window = std::make_unique<Window>(std::move(impl));
  for (const auto& entry : m_impl->message_handlers) {
    bind_handler(raw, entry.get());
  }
  m_impl->windows.push_back(std::move(window));
  Window* result = m_impl->windows.back().get();
  if (!options.url.empty()) {
    result->load_uri(options.url);
  }
  // A hidden window still shows its view, so a later show() of the window needs only
  // gtk_widget_show.
  if (options.visible) {
    result->show();
  } else {
    gtk_widget_show(GTK_WIDGET(raw->view));
    raw->shown_once = true;
  }
  return result;
}

Window* App::window(std::string_view label) {
  for (auto& window : m_impl->windows) {
    if (window->label() == label && window->impl().window != nullptr) {
      return window.get();
    }
  }
  return nullptr;
}

StateStore& App::state() { return m_impl->state; }

// Ready is delivered from a high-priority idle once the loop runs, unless an exit was requested
// first. Returns the code given to request_exit, or 0 if there was none.
int App::run(std::function<void(App&, RunEvent)> on_event) {
  m_impl->on_event = std::move(on_event);
  m_impl->loop = g_main_loop_new(nullptr, FALSE);
  m_impl->running = true;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (impl->on_event && !impl->exit_requested) {
          impl->on_event(*impl->self, RunEvent::Ready);
        }
        return G_SOURCE_REMOVE;
      },
      m_impl.get(), nullptr);
  g_main_loop_run(m_impl->loop);
  m_impl->running = false;
  g_main_loop_unref(m_impl->loop);
  m_impl->loop = nullptr;
  return m_impl->exit_code;
}

// Fails when the loop is not running. Otherwise the exit runs from a high-priority idle: Exit goes
// to the event callback, then the loop quits and run() returns the code.
Result<void> App::request_exit(int code) {
  if (!m_impl->running) {
    return fail("the event loop is not running");
  }
  if (m_impl->exit_requested) {
    // The pending exit delivers Exit (stopping the backend) and ends the loop with the first
    // code; a second request joins it. Treating it as a failure would send the caller to
    // exit_now() and skip the backend's stop.
    return {};
  }
  m_impl->exit_requested = true;
  m_impl->exit_code = code;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (impl->on_event) {
          impl->on_event(*impl->self, RunEvent::Exit);
        }
        g_main_loop_quit(impl->loop);
        return G_SOURCE_REMOVE;
      },
      m_impl.get(), nullptr);
  return {};
}

// Flushes every C stdio stream, then ends the process with _exit, which runs no atexit handlers
// and no destructors.
void App::exit_now(int code) {
  std::fflush(nullptr);
  _exit(code);
}

// ---------------------------------------------------------------------------------------
// Native accessors

namespace linux_native {

// This accessor and web_view() return null once the window's destroy signal has fired.
GtkWindow* gtk_window(Window& window) { return window.impl().window; }
WebKitWebView* web_view(Window& window) { return window.impl().view; }
WebKitWebContext* web_context(App& app) { return app.impl().context; }

}  // namespace linux_native

}  // namespace ruvo::platform
