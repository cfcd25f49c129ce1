// The baseline: the least a GTK + WebKitGTK program does to show one page. It serves the
// files of one folder under app://localhost/ and opens app://localhost/ in a 1200x800 window,
// then prints the monotonic clock at the first load-finished.

#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Set once in main before the loop starts; each request path is appended to it.
std::string g_root;

// Chooses the type by suffix: "/assets/x.mjs" gives text/javascript, and any unknown suffix gives
// application/octet-stream.
const char* mime_for(const std::string& path) {
  auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json") || ends(".webmanifest")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// An empty path or "/" maps to /index.html; a path containing ".." or a file that cannot be read
// is answered with a not-found error.
void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") {
    path = "/index.html";
  }
  gchar* contents = nullptr;
  gsize length = 0;
  const std::string file = g_root + path;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes ownership of contents and frees it with g_free; the unref drops only this
  // function's reference after the request is finished.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, length, mime_for(path));
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Static, so only the first load-finished is printed and later loads are ignored.
  static bool reported = false;
  if (event == WEBKIT_LOAD_FINISHED && !reported) {
    reported = true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic nanoseconds as sec*1e9 + nsec: 12 s and 5 ns print 12000000005; the flush lets an
    // outside reader see it at once even when stdout is a pipe.
    std::printf("load-finished %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // With no argument the current folder is served.
  g_root = argc > 1 ? argv[1] : ".";
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The load starts before the window is shown; the main loop then runs until the window is
  // destroyed.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
