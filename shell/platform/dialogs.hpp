#pragma once
// Native file choosers and message boxes. Both are asynchronous: they return at once and call
// `done` on the main thread when the user answers, so the page stays responsive meanwhile.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::platform {

class Window;

/// One file-type filter of a chooser: a name and extensions without dots.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

/// What the open chooser shows.
struct OpenDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  std::optional<bool> can_create_directories;
};

/// What the save chooser shows.
struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // a folder, or a file name (with or without folder)
  std::optional<bool> can_create_directories;
};

/// Severity shown by a message box.
enum class MessageKind { Info, Warning, Error };

/// A message box's buttons: up to three labels and the name each one answers with.
struct MessageButton {
  std::string label;   // shown; a GTK stock mnemonic such as "_OK" is translated
  std::string answer;  // what the caller receives when it is pressed
};

/// What a message box shows. `dismiss_answer` is returned when the box is closed without a
/// button (Escape or the window manager's close).
struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  std::vector<MessageButton> buttons;
  std::string dismiss_answer;
};

/// Opens a file or folder chooser owned by `owner` (may be null). `done` receives nullopt on
/// cancel, else the chosen paths. Main thread only.
void show_open_dialog(Window* owner, OpenDialogOptions options,
                      std::function<void(std::optional<std::vector<std::string>>)> done);

/// Opens a save chooser owned by `owner` (may be null); it asks before replacing a file.
/// `done` receives nullopt on cancel, else the chosen path. Main thread only.
void show_save_dialog(Window* owner, SaveDialogOptions options,
                      std::function<void(std::optional<std::string>)> done);

/// Opens a message box owned by `owner` (may be null); `done` receives the answer. Main
/// thread only.
void show_message_dialog(Window* owner, MessageDialogOptions options,
                         std::function<void(std::string)> done);

}  // namespace ruvo::platform
