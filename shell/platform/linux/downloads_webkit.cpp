// Downloads of the web views: WebKit asks where each one goes; the answer is always a new
// file in the user's download folder (never a place the page picks, never over an existing
// file), and the page hears the outcome as a DOM event.

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "../app.hpp"
#include "../downloads.hpp"
#include "../user_dirs.hpp"
#include "native.hpp"

namespace ruvo::platform {

namespace {

// Keys for data kept on each download object: the path we chose once a destination is set, and a
// failure message of our own, stored before we cancel the download ourselves.
constexpr const char* k_path_key = "ruvo-download-path";
constexpr const char* k_failure_key = "ruvo-download-failure";

// Sends the page a CustomEvent whose detail holds the state, the chosen path (empty when none was
// set), its base name when there is a path, and any error; a download with no web view has nobody
// to tell.
void tell_page(WebKitDownload* download, const char* state, const std::string& error) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) {
    return;
  }
  const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), k_path_key));
  nlohmann::json detail{{"estado", state}, {"ruta", path ? path : ""}};
  if (path != nullptr) {
    gchar* name = g_path_get_basename(path);
    detail["nombre"] = name;
    g_free(name);
  }
  if (!error.empty()) {
    detail["error"] = error;
  }
  // The event name and the detail both pass through JSON encoding, so quotes or invalid UTF-8 in a
  // file name (replaced, not thrown) cannot break the script.
  const std::string script =
      "window.dispatchEvent(new CustomEvent(" +
      nlohmann::json(std::string(k_download_event)).dump() +
      ",{detail:" + detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}))";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Every branch returns TRUE, which stops further handlers from choosing a destination; when no
// destination can be made, the download is cancelled instead.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::string folder = user_dir(UserDir::Downloads).value_or(g_get_tmp_dir());
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    // The message is stored before cancelling, so on_failed reports "fallida" with this text
    // rather than a user cancellation.
    g_object_set_data_full(G_OBJECT(download), k_failure_key,
                           g_strdup("no se pudo crear la carpeta de descargas"), g_free);
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string path = unused_path(folder, safe_download_name(suggested ? suggested : ""));
  // A path that cannot become a URI cancels the download without a message of ours, so the page
  // hears "cancelada".
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Overwriting is refused, so an existing file at the path is never replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_object_set_data_full(G_OBJECT(download), k_path_key, g_strdup(path.c_str()), g_free);
  return TRUE;
}

// A cancellation counts as "cancelada" only when we did not cause it, and our stored message wins
// over WebKit's; the done mark keeps on_finished from also reporting "guardada".
void on_failed(WebKitDownload* download, GError* error, gpointer) {
  const bool cancelled =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  const char* ours = static_cast<const char*>(g_object_get_data(G_OBJECT(download), k_failure_key));
  g_object_set_data(G_OBJECT(download), "ruvo-download-done", GINT_TO_POINTER(1));
  tell_page(download, cancelled && ours == nullptr ? "cancelada" : "fallida",
            ours != nullptr ? ours : (error != nullptr ? error->message : ""));
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "ruvo-download-done") != nullptr) {
    return;  // already reported as failed
  }
  tell_page(download, "guardada", {});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// Connecting once to the web context shared by every window covers downloads from all of them.
void save_downloads_in_user_folder(App& app) {
  g_signal_connect(linux_native::web_context(app), "download-started",
                   G_CALLBACK(on_download_started), nullptr);
}

}  // namespace ruvo::platform
