// Native choosers and message boxes on GTK. They are shown non-blocking (no gtk_dialog_run):
// the answer arrives through the "response" signal while the main loop keeps serving the page.

#include <gtk/gtk.h>

#include <memory>

#include "../dialogs.hpp"
#include "native.hpp"

namespace ruvo::platform {
namespace {

// A null owner gives a dialog with no transient parent; the callers then also leave it non-modal.
GtkWindow* parent_of(Window* owner) {
  return owner != nullptr ? linux_native::gtk_window(*owner) : nullptr;
}

// Allocated with new by show_open_dialog and passed as the "response" signal's user data;
// on_open_response adopts it into a unique_ptr, so it is freed after the first response.
struct OpenState {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

// Only GTK_RESPONSE_ACCEPT yields a list of paths; cancel, closing the window or any other
// response hands done an empty optional. The dialog is already destroyed when done runs.
void on_open_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenState> state(static_cast<OpenState*>(data));
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    // The list and each filename are newly allocated by GTK; each is copied into a std::string and
    // then freed along with the list by g_slist_free_full.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths->emplace_back(static_cast<char*>(it->data));
    }
    g_slist_free_full(files, g_free);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (state->done) {
    state->done(std::move(paths));
  }
}

// Extensions are expected without a dot and become globs, e.g. {"png", "*"} gives the patterns
// "*.png" and "*"; each FileFilter becomes one named entry in the chooser.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

struct SaveState {
  std::function<void(std::optional<std::string>)> done;
};

// Like on_open_response, but an accept with no filename also yields an empty optional.
void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveState> state(static_cast<SaveState*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (state->done) {
    state->done(std::move(path));
  }
}

struct MessageState {
  MessageDialogOptions options;
  std::function<void(std::string)> done;
};

// Button i was added with response id i, so a response inside the button range maps to that
// button's answer. Negative responses, such as the window being closed, and out-of-range ids fall
// back to dismiss_answer. For example, with buttons {OK, Cancel}, response 1 gives Cancel's
// answer.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  std::string answer = state->options.dismiss_answer;
  if (response >= 0 && static_cast<size_t>(response) < state->options.buttons.size()) {
    answer = state->options.buttons[static_cast<size_t>(response)].answer;
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (state->done) {
    state->done(std::move(answer));
  }
}

}  // namespace

void show_open_dialog(Window* owner, OpenDialogOptions options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Without a title, folder mode and file mode each get their own default title.
  std::string title = options.title.value_or(options.directory ? "Elegir carpeta" : "Abrir");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent_of(owner), action, "_Cancel", GTK_RESPONSE_CANCEL,
      options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.can_create_directories) {
    // can_create_directories is optional, so GTK's own default stays unless the caller set it.
    gtk_file_chooser_set_create_folders(chooser, *options.can_create_directories ? TRUE : FALSE);
  }
  // An existing directory becomes the starting folder; any other non-empty path is preselected as
  // a file.
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  add_filters(chooser, options.filters);
  // Modal only when there is an owner window to block.
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr ? TRUE : FALSE);
  // Ownership of the state passes to on_open_response, which frees it.
  auto* state = new OpenState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), state);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void show_save_dialog(Window* owner, SaveDialogOptions options,
                      std::function<void(std::optional<std::string>)> done) {
  std::string title = options.title.value_or("Guardar");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent_of(owner), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.can_create_directories) {
    gtk_file_chooser_set_create_folders(chooser, *options.can_create_directories ? TRUE : FALSE);
  }
  // An existing directory becomes the folder. A bare name without '/' only pre-fills the name
  // field. Any other path is split, e.g. "/tmp/out/report.txt" gives folder "/tmp/out" and name
  // "report.txt".
  if (options.default_path && !options.default_path->empty()) {
    const std::string& path = *options.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (path.find('/') == std::string::npos) {
      gtk_file_chooser_set_current_name(chooser, path.c_str());
    } else {
      // g_path_get_dirname and g_path_get_basename return new strings, which are freed right after
      // GTK has been given them.
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* name = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    }
  }
  add_filters(chooser, options.filters);
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr ? TRUE : FALSE);
  auto* state = new SaveState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), state);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void show_message_dialog(Window* owner, MessageDialogOptions options,
                         std::function<void(std::string)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == MessageKind::Warning) {
    type = GTK_MESSAGE_WARNING;
  } else if (options.kind == MessageKind::Error) {
    type = GTK_MESSAGE_ERROR;
  }
  // Passing the message through "%s" keeps any '%' in it from being read as a format directive.
  // GTK_BUTTONS_NONE is used because the buttons come from options.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(owner), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type, GTK_BUTTONS_NONE, "%s",
                                             options.message.c_str());
  std::string title = options.title.value_or("ruvo");
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The response id is the button's index, which on_message_response uses to find the answer.
  for (size_t i = 0; i < options.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].label.c_str(),
                          static_cast<gint>(i));
  }
  // buttons[0] becomes the default response, so Enter picks the first button.
  if (!options.buttons.empty()) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr ? TRUE : FALSE);
  // options is moved into the state only after its title, message and buttons have been used
  // above.
  auto* state = new MessageState{std::move(options), std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace ruvo::platform
