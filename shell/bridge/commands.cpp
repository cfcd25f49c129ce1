// The built-in command implementations. Each reads its arguments through Args (so the page
// gets the fixed argument messages) and answers through the call's Reply.

#include <filesystem>

#include "router.hpp"

namespace ruvo::bridge {
namespace {

namespace fs = std::filesystem;
using platform::MessageButton;
using platform::MessageKind;

// ---- app ------------------------------------------------------------------------------

void bind_app(Router& r) {
  // Each app query answers straight from the configuration the router was built with; install
  // fills runtime_version from the web engine when the settings leave it empty.
  r.bind("plugin:app|version", [](Call& c) { c.reply.resolve(c.config.app.version); });
  r.bind("plugin:app|name", [](Call& c) { c.reply.resolve(c.config.app.name); });
  r.bind("plugin:app|identifier", [](Call& c) { c.reply.resolve(c.config.app.identifier); });
  r.bind("plugin:app|runtime_version",
         [](Call& c) { c.reply.resolve(c.config.app.runtime_version); });
  // Not installed by a recognised installer kind on this platform.
  r.bind("plugin:app|bundle_type", [](Call& c) { c.reply.resolve(nullptr); });
  // Answered as a fixed true; get_all_windows below can list several labelled windows.
  r.bind("plugin:app|supports_multiple_windows", [](Call& c) { c.reply.resolve(true); });
  // The shell emits no application-level events, so a listener is accepted and never called.
  r.bind("plugin:app|register_listener", [](Call& c) {
    // The argument is read only so that a missing or mistyped event takes the usual Args path;
    // nothing is stored, so remove_listener has nothing to remove either.
    c.args.required<std::string>("event");
    c.reply.resolve(nullptr);
  });
  r.bind("plugin:app|remove_listener", [](Call& c) {
    c.args.required<std::string>("event");
    c.reply.resolve(nullptr);
  });
}

// ---- resources -------------------------------------------------------------------------

void bind_resources(Router& r) {
  r.bind("plugin:resources|close", [](Call& c) {
    uint32_t rid = c.args.required<uint32_t>("rid");
    // When close reports false for this rid, the page gets the table's fixed not-found text for it
    // rather than a success.
    if (!c.resources.close(rid)) {
      c.reply.reject(ResourceTable::not_found_message(rid));
      return;
    }
    c.reply.resolve(nullptr);
  });
}

// ---- dialog ----------------------------------------------------------------------------

platform::OpenDialogOptions read_open_options(const Args& outer) {
  // An absent options argument returns the default-constructed options unchanged; a present one
  // must be a JSON object, or the call fails with "expected a map".
  platform::OpenDialogOptions o;
  const Json* raw = outer.raw("options");
  if (raw == nullptr) {
    return o;
  }
  if (!raw->is_object()) {
    throw outer.invalid("options", "invalid type: " + describe_json(*raw) + ", expected a map");
  }
  // The inner fields are read through their own Args over the options object, labelled "open"; the
  // save command reuses this function only for its filters.
  Args a("open", *raw);
  o.title = a.optional<std::string>("title");
  // multiple and directory become false when omitted, while title, defaultPath and
  // canCreateDirectories keep their optional state for the platform chooser.
  o.multiple = a.optional<bool>("multiple").value_or(false);
  o.directory = a.optional<bool>("directory").value_or(false);
  o.default_path = a.optional<std::string>("defaultPath");
  o.can_create_directories = a.optional<bool>("canCreateDirectories");
  // Each filter must be an object with a required name, and extensions defaults to an empty list:
  // [{"name":"Images","extensions":["png","jpg"]}] yields one filter, while a bare string in the
  // array fails with "expected a map".
  if (const Json* filters = a.raw("filters")) {
    if (!filters->is_array()) {
      throw a.invalid("filters", "invalid type: " + describe_json(*filters) + ", expected a sequence");
    }
    for (const Json& f : *filters) {
      if (!f.is_object()) {
        throw a.invalid("filters", "invalid type: " + describe_json(f) + ", expected a map");
      }
      Args fa("open", f);
      o.filters.push_back({fa.required<std::string>("name"),
                           fa.optional<std::vector<std::string>>("extensions").value_or(
                               std::vector<std::string>{})});
    }
  }
  // recursive, pickerMode and fileAccessMode concern other platforms' choosers.
  return o;
}

// The button set of a message box, and what closing it without a button answers.
void read_buttons(const Args& a, platform::MessageDialogOptions& o) {
  // set assigns the button list and the dismiss answer together, so each branch below sets both.
  auto set = [&](std::vector<MessageButton> buttons, std::string dismiss) {
    o.buttons = std::move(buttons);
    o.dismiss_answer = std::move(dismiss);
  };
  const MessageButton ok{"_OK", "Ok"}, cancel{"_Cancel", "Cancel"}, yes{"_Yes", "Yes"},
      no{"_No", "No"};
  const Json* raw = a.raw("buttons");
  // No buttons argument gives a single Ok button, with "Ok" as the dismiss answer.
  if (raw == nullptr) {
    set({ok}, "Ok");
    return;
  }
  // bad builds the one error used for every malformed shape, quoting the received JSON and the
  // seven accepted forms.
  auto bad = [&] {
    return a.invalid("buttons", "invalid value: " + describe_json(*raw) +
                                    ", expected one of Ok, OkCancel, YesNo, YesNoCancel, "
                                    "OkCustom, OkCancelCustom, YesNoCancelCustom");
  };
  // A string picks a preset whose dismiss answer is its last button: OkCancel dismisses as
  // "Cancel", YesNo as "No" and YesNoCancel as "Cancel".
  if (raw->is_string()) {
    const auto& s = raw->get_ref<const std::string&>();
    if (s == "Ok") {
      set({ok}, "Ok");
    } else if (s == "OkCancel") {
      set({ok, cancel}, "Cancel");
    } else if (s == "YesNo") {
      set({yes, no}, "No");
    } else if (s == "YesNoCancel") {
      set({yes, no, cancel}, "Cancel");
    } else {
      throw bad();
    }
    return;
  }
  // Anything else must be an object with exactly one key naming a custom form, such as
  // {"OkCancelCustom": ["Save", "Discard"]}; an object with two keys fails.
  if (!raw->is_object() || raw->size() != 1) {
    throw bad();
  }
  auto item = raw->items().begin();
  const std::string name = item.key();
  const Json& value = item.value();
  // labels(n) accepts a lone string only when n is 1, and otherwise an array of exactly n strings:
  // {"OkCustom": "Go"} and {"OkCustom": ["Go"]} both pass, while a two-element array for
  // YesNoCancelCustom fails.
  auto labels = [&](size_t n) {
    std::vector<std::string> out;
    if (n == 1 && value.is_string()) {
      out.push_back(value.get<std::string>());
    } else if (value.is_array() && value.size() == n) {
      for (const Json& v : value) {
        if (!v.is_string()) {
          throw bad();
        }
        out.push_back(v.get<std::string>());
      }
    } else {
      throw bad();
    }
    return out;
  };
  // A custom button uses its label for both fields, and the last label is the dismiss answer:
  // {"OkCancelCustom": ["Save", "Discard"]} dismisses as "Discard".
  if (name == "OkCustom") {
    auto l = labels(1);
    set({{l[0], l[0]}}, l[0]);
  } else if (name == "OkCancelCustom") {
    auto l = labels(2);
    set({{l[0], l[0]}, {l[1], l[1]}}, l[1]);
  } else if (name == "YesNoCancelCustom") {
    auto l = labels(3);
    set({{l[0], l[0]}, {l[1], l[1]}, {l[2], l[2]}}, l[2]);
  } else {
    throw bad();
  }
}

void bind_dialog(Router& r) {
  r.bind("plugin:dialog|open", [](Call& c) {
    // The options are parsed before the dialog opens, so a malformed argument fails the call
    // without showing anything; multiple is saved first because the options are moved away.
    auto options = read_open_options(c.args);
    bool multiple = options.multiple;
    // The Reply is copied into the completion because the dialog answers after this handler has
    // returned.
    Reply reply = c.reply;
    c.host.show_open_dialog(c.message.window, std::move(options),
                            [reply, multiple](std::optional<std::vector<std::string>> paths) {
                              // A cancel (nullopt) and an empty selection both answer null;
                              // otherwise multiple decides the shape: an array of all paths, or
                              // just the first path as a string.
                              if (!paths || paths->empty()) {
                                reply.resolve(nullptr);
                              } else if (multiple) {
                                reply.resolve(*paths);
                              } else {
                                reply.resolve(paths->front());
                              }
                            });
  });
  r.bind("plugin:dialog|save", [](Call& c) {
    platform::SaveDialogOptions o;
    // The save chooser reads only title, defaultPath, canCreateDirectories and filters; there is
    // no multiple or directory here.
    if (const Json* raw = c.args.raw("options")) {
      if (!raw->is_object()) {
        throw c.args.invalid("options",
                             "invalid type: " + describe_json(*raw) + ", expected a map");
      }
      Args a("save", *raw);
      o.title = a.optional<std::string>("title");
      o.default_path = a.optional<std::string>("defaultPath");
      o.can_create_directories = a.optional<bool>("canCreateDirectories");
      // The filters read exactly as the open chooser's.
      Json open_shape = Json::object();
      if (const Json* filters = a.raw("filters")) {
        open_shape["filters"] = *filters;
      }
      Json outer{{"options", open_shape}};
      o.filters = read_open_options(Args("save", outer)).filters;
    }
    Reply reply = c.reply;
    c.host.show_save_dialog(c.message.window, std::move(o),
                            [reply](std::optional<std::string> path) {
                              // A cancelled save answers null, and a chosen path answers its
                              // string.
                              if (path) {
                                reply.resolve(*path);
                              } else {
                                reply.resolve(nullptr);
                              }
                            });
  });
  r.bind("plugin:dialog|message", [](Call& c) {
    platform::MessageDialogOptions o;
    o.message = c.args.required<std::string>("message");
    o.title = c.args.optional<std::string>("title");
    // kind is matched after lowercasing, so "Warning" and "ERROR" are accepted, but the error
    // message quotes the text exactly as sent.
    if (auto kind = c.args.optional<std::string>("kind")) {
      std::string k = *kind;
      for (auto& ch : k) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      if (k == "info") {
        o.kind = MessageKind::Info;
      } else if (k == "warning") {
        o.kind = MessageKind::Warning;
      } else if (k == "error") {
        o.kind = MessageKind::Error;
      } else {
        throw c.args.invalid("kind", "unknown variant `" + *kind +
                                         "`, expected one of `info`, `warning`, `error`");
      }
    }
    // The buttons are read after message, title and kind, so an error in one of those is reported
    // before a buttons error.
    read_buttons(c.args, o);
    Reply reply = c.reply;
    c.host.show_message_dialog(c.message.window, std::move(o),
                               [reply](std::string answer) { reply.resolve(answer); });
  });
}

// ---- shell -----------------------------------------------------------------------------

void bind_shell(Router& r) {
  // The path and with arguments are read before the scope check, so a missing path fails as an
  // argument error rather than as a refusal.
  r.bind("plugin:shell|open", [](Call& c) {
    std::string path = c.args.required<std::string>("path");
    auto with = c.args.optional<std::string>("with");
    // The scope check runs before anything reaches the system opener; a refusal text rejects the
    // call and the path is never opened.
    if (auto refusal = c.config.open_scope.validate(path)) {
      c.reply.reject(*refusal);
      return;
    }
    // A text returned here means the system opener failed, and that text becomes the rejection;
    // nullopt means success.
    if (auto error = c.host.open_with_system(path, with)) {
      c.reply.reject(*error);
      return;
    }
    c.reply.resolve(nullptr);
  });
}

// ---- window and webview ----------------------------------------------------------------

// Window queries take an optional `label` and default to the calling window.
std::string target_window(const Call& c) {
  // A missing label falls back to the label of the window the message came from.
  return c.args.optional<std::string>("label").value_or(c.message.window);
}

// Binds one read-only command: it resolves the target window, rejects with "window not found:
// <label>" when the host has no state for it, and otherwise answers get applied to a fresh state
// snapshot.
void bind_window_query(Router& r, std::string_view identifier,
                       std::function<Json(const WindowState&)> get) {
  r.bind(identifier, [get = std::move(get)](Call& c) {
    std::string label = target_window(c);
    auto state = c.host.window_state(label);
    if (!state) {
      c.reply.reject("window not found: " + label);
      return;
    }
    c.reply.resolve(get(*state));
  });
}

// Sizes go to the page as {"width", "height"} and positions as {"x", "y"}.
Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// The work area is nested as {position, size}; a 1920x1080 monitor at 0,0 with a 40-pixel bar at
// the bottom would show workArea size 1920x1040 if the host reports it that way.
Json monitor_json(const MonitorState& m) {
  return Json{{"name", m.name},
              {"position", position_json(m.x, m.y)},
              {"size", size_json(m.width, m.height)},
              {"workArea",
               {{"position", position_json(m.work_x, m.work_y)},
                {"size", size_json(m.work_width, m.work_height)}}},
              {"scaleFactor", m.scale_factor}};
}

void bind_monitors(Router& r) {
  r.bind("plugin:window|available_monitors", [](Call& c) {
    // With no monitors reported, this answers an empty array rather than null.
    Json list = Json::array();
    for (const MonitorState& m : c.host.monitors()) {
      list.push_back(monitor_json(m));
    }
    c.reply.resolve(list);
  });
  r.bind("plugin:window|primary_monitor", [](Call& c) {
    // The first monitor flagged primary wins, and null is answered when none is flagged.
    for (const MonitorState& m : c.host.monitors()) {
      if (m.primary) {
        c.reply.resolve(monitor_json(m));
        return;
      }
    }
    c.reply.resolve(nullptr);
  });
  r.bind("plugin:window|current_monitor", [](Call& c) {
    std::string label = target_window(c);
    // An unknown window rejects, but a known window that the host cannot place, or whose index
    // lies past the monitor list, answers null.
    if (!c.host.window_state(label)) {
      c.reply.reject("window not found: " + label);
      return;
    }
    const auto all = c.host.monitors();
    const auto index = c.host.monitor_of(label);
    if (index && *index < all.size()) {
      c.reply.resolve(monitor_json(all[*index]));
    } else {
      c.reply.resolve(nullptr);
    }
  });
  r.bind("plugin:window|monitor_from_point", [](Call& c) {
    const double x = c.args.required<double>("x");
    const double y = c.args.required<double>("y");
    for (const MonitorState& m : c.host.monitors()) {
      // The bounds are half-open: a monitor at x 0 with width 1920 holds x 1919.5 but not 1920,
      // which falls to a neighbour starting there; with overlapping monitors the first in host
      // order wins.
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) {
        c.reply.resolve(monitor_json(m));
        return;
      }
    }
    c.reply.resolve(nullptr);
  });
  r.bind("plugin:window|cursor_position", [](Call& c) {
    auto at = c.host.cursor_position();
    // A display without a cursor position rejects instead of answering null.
    if (!at) {
      c.reply.reject("the cursor position is not available on this display");
      return;
    }
    c.reply.resolve(position_json(at->first, at->second));
  });
  // Mobile facts: a desktop window has neither.
  for (auto id : {"plugin:window|activity_name", "plugin:window|scene_identifier"}) {
    r.bind(id, [](Call& c) {
      // The rejection is built from the command's name part, for example "activity_name is not
      // available on this platform".
      c.reply.reject(std::string(c.def.name) + " is not available on this platform");
    });
  }
}

void bind_window(Router& r) {
  r.bind("plugin:window|internal_toggle_maximize", [](Call& c) {
    std::string label = target_window(c);
    // toggle_maximize reports false for a label with no window, which becomes the usual not-found
    // rejection.
    if (!c.host.toggle_maximize(label)) {
      c.reply.reject("window not found: " + label);
      return;
    }
    c.reply.resolve(nullptr);
  });
  // Only labels whose window currently exists are listed, because the host filters its configured
  // labels against open windows.
  r.bind("plugin:window|get_all_windows", [](Call& c) { c.reply.resolve(c.host.window_labels()); });
  bind_window_query(r, "plugin:window|title", [](const WindowState& s) { return Json(s.title); });
  bind_window_query(r, "plugin:window|is_maximized", [](const WindowState& s) { return Json(s.maximized); });
  bind_window_query(r, "plugin:window|is_minimized", [](const WindowState& s) { return Json(s.minimized); });
  bind_window_query(r, "plugin:window|is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); });
  bind_window_query(r, "plugin:window|is_visible", [](const WindowState& s) { return Json(s.visible); });
  bind_window_query(r, "plugin:window|is_focused", [](const WindowState& s) { return Json(s.focused); });
  bind_window_query(r, "plugin:window|is_decorated", [](const WindowState& s) { return Json(s.decorated); });
  bind_window_query(r, "plugin:window|is_resizable", [](const WindowState& s) { return Json(s.resizable); });
  bind_window_query(r, "plugin:window|is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); });
  // The main window is created maximizable, minimizable, closable and enabled, and nothing
  // the page may call changes that.
  for (auto id : {"plugin:window|is_maximizable", "plugin:window|is_minimizable",
                  "plugin:window|is_closable", "plugin:window|is_enabled"}) {
    // These four answer true for any existing window; an unknown label still rejects through
    // bind_window_query.
    bind_window_query(r, id, [](const WindowState&) { return Json(true); });
  }
  bind_window_query(r, "plugin:window|scale_factor", [](const WindowState& s) { return Json(s.scale_factor); });
  // The size and position pairs read different fields of the same snapshot:
  // inner_width/inner_height and inner_x/inner_y against width/height and x/y.
  bind_window_query(r, "plugin:window|inner_size", [](const WindowState& s) { return size_json(s.inner_width, s.inner_height); });
  bind_window_query(r, "plugin:window|outer_size", [](const WindowState& s) { return size_json(s.width, s.height); });
  bind_window_query(r, "plugin:window|inner_position", [](const WindowState& s) { return position_json(s.inner_x, s.inner_y); });
  bind_window_query(r, "plugin:window|outer_position", [](const WindowState& s) { return position_json(s.x, s.y); });
  // No theme is set on the window: the page follows the system's.
  bind_window_query(r, "plugin:window|theme", [](const WindowState&) { return Json(nullptr); });

  bind_monitors(r);

  // Web views are listed by their window's label, one per window, so label and windowLabel are
  // always equal.
  r.bind("plugin:webview|get_all_webviews", [](Call& c) {
    Json list = Json::array();
    for (const auto& label : c.host.window_labels()) {
      list.push_back({{"label", label}, {"windowLabel", label}});
    }
    c.reply.resolve(list);
  });
  // Each window holds one web view filling its client area.
  bind_window_query(r, "plugin:webview|webview_size", [](const WindowState& s) { return size_json(s.inner_width, s.inner_height); });
  // The web view sits at 0,0 within its window, consistent with it filling the window's client
  // area.
  bind_window_query(r, "plugin:webview|webview_position", [](const WindowState&) { return position_json(0, 0); });
}

// ---- event -----------------------------------------------------------------------------

std::string event_name(const Call& c) {
  // The name is checked before any listener or delivery work, and a bad name fails as an argument
  // error on event carrying check_name's text.
  std::string event = c.args.required<std::string>("event");
  if (auto why = EventBus::check_name(event)) {
    throw c.args.invalid("event", *why);
  }
  return event;
}

// Sends `event` to the listeners of web view `target`, each through its page callback.
void deliver(Call& c, const std::string& target, const std::string& event, const Json& payload) {
  // deliveries returns ready-made scripts, one per matching listener, and each is run in the
  // target web view in the order returned.
  for (std::string& script : c.events.deliveries(target, event, payload)) {
    c.host.run_script(target, std::move(script));
  }
}

// Events stay within the calling window: its page is the only one that hears them.
void bind_event(Router& r) {
  r.bind("plugin:event|listen", [](Call& c) {
    std::string event = event_name(c);
    const uint32_t handler = c.args.required<uint32_t>("handler");
    // The returned id comes from the bus's own counter, not from handler, so the page must keep it
    // in order to unlisten.
    c.reply.resolve(c.events.listen(c.message.webview, event, handler));
  });
  r.bind("plugin:event|unlisten", [](Call& c) {
    std::string event = event_name(c);
    const uint32_t id = c.args.required<uint32_t>("eventId");
    (void)c.events.unlisten(c.message.webview, event, id);  // an unknown id is already gone
    c.reply.resolve(nullptr);
  });
  r.bind("plugin:event|emit", [](Call& c) {
    std::string event = event_name(c);
    const Json* payload = c.args.raw("payload");
    // A missing payload is delivered as null.
    deliver(c, c.message.webview, event, payload ? *payload : Json(nullptr));
    c.reply.resolve(nullptr);
  });
  r.bind("plugin:event|emit_to", [](Call& c) {
    std::string event = event_name(c);
    const Json* payload = c.args.raw("payload");
    // The target names a window or web view by label (a string, or {kind, label}); any
    // target other than the caller's own reaches nobody.
    std::string label = c.message.webview;
    // The accepted target forms are: "main" uses that label; {"label": "main"} uses its label;
    // {"kind": "Any"} keeps the caller's own web view; anything else fails as an argument error.
    if (const Json* target = c.args.raw("target")) {
      if (target->is_string()) {
        label = target->get<std::string>();
      } else if (target->is_object() && target->contains("label") &&
                 (*target)["label"].is_string()) {
        label = (*target)["label"].get<std::string>();
      } else if (!(target->is_object() && target->value("kind", "") == "Any")) {
        throw c.args.invalid("target", "invalid type: " + describe_json(*target) +
                                           ", expected a label or an event target");
      }
    }
    // Delivery happens only when the label is the caller's web view or window label; other labels
    // still resolve with null.
    if (label == c.message.webview || label == c.message.window) {
      deliver(c, c.message.webview, event, payload ? *payload : Json(nullptr));
    }
    c.reply.resolve(nullptr);
  });
}

// ---- path ------------------------------------------------------------------------------

// The well-known folders by the numbers pages use for them; App* folders are the
// application's own subfolder (its identifier) of the matching base folder.
struct BaseDirectory {
  // The number pages send in the directory argument.
  int number;
  platform::UserDir base;
  const char* below;  // "" for the folder itself, "@" for the identifier
};

// Numbers 11 and 19 are absent because base_directory answers them with the executable's folder; 4
// and 5 share a folder, as do 14 and 15, and 17 gives <state>/<identifier>/logs.
constexpr BaseDirectory k_base_directories[] = {
    {1, platform::UserDir::Music, ""},      {2, platform::UserDir::Cache, ""},
    {3, platform::UserDir::Config, ""},     {4, platform::UserDir::Data, ""},
    {5, platform::UserDir::Data, ""},       {6, platform::UserDir::Documents, ""},
    {7, platform::UserDir::Downloads, ""},  {8, platform::UserDir::Pictures, ""},
    {9, platform::UserDir::Public, ""},     {10, platform::UserDir::Videos, ""},
    {12, platform::UserDir::Temp, ""},      {13, platform::UserDir::Config, "@"},
    {14, platform::UserDir::Data, "@"},     {15, platform::UserDir::Data, "@"},
    {16, platform::UserDir::Cache, "@"},    {17, platform::UserDir::State, "@/logs"},
    {18, platform::UserDir::Desktop, ""},   {20, platform::UserDir::Fonts, ""},
    {21, platform::UserDir::Home, ""},      {22, platform::UserDir::Runtime, ""},
    {23, platform::UserDir::Templates, ""},
};
constexpr int k_resource_directory = 11;
constexpr int k_executable_directory = 19;

// The lookup is linear. An unknown number, or a base folder the host cannot find, gives nullopt,
// which resolve_directory turns into "unknown path".
std::optional<std::string> base_directory(const Call& c, int number) {
  if (number == k_resource_directory || number == k_executable_directory) {
    return c.host.executable_dir();
  }
  for (const BaseDirectory& d : k_base_directories) {
    if (d.number != number) {
      continue;
    }
    auto dir = c.host.user_dir(d.base);
    if (!dir || *d.below == '\0') {
      return dir;
    }
    std::string below = d.below;
    // A leading @ is replaced by the identifier: with the identifier my.tool, "@/logs" becomes
    // "my.tool/logs".
    if (below.starts_with("@")) {
      below = c.config.app.identifier + below.substr(1);
    }
    return (fs::path(*dir) / below).string();
  }
  return std::nullopt;
}

// Normalised, without a trailing separator (except the root itself).
std::string tidy(const fs::path& p) {
  // lexically_normal resolves "." and ".." without touching the disk, and trailing slashes are
  // then stripped: "/a/b/" gives "/a/b", "/" stays "/" and an empty result becomes ".".
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  return out.empty() ? std::string(".") : out;
}

void bind_path_resolution(Router& r) {
  r.bind("plugin:path|resolve_directory", [](Call& c) {
    // The folder number is read as an unsigned integer; any value not handled by base_directory
    // rejects with "unknown path".
    const int number = static_cast<int>(c.args.required<uint32_t>("directory"));
    auto dir = base_directory(c, number);
    if (!dir) {
      c.reply.reject("unknown path");
      return;
    }
    fs::path out = *dir;
    // An omitted or empty path answers the folder itself.
    if (auto below = c.args.optional<std::string>("path"); below && !below->empty()) {
      const fs::path rel(*below);
      // A path that climbs out of the folder names another folder: refuse it rather than
      // hand back something that merely looks like it lives in there.
      if (rel.is_absolute() || tidy(rel).starts_with("..")) {
        c.reply.reject("path must stay inside the directory: " + *below);
        return;
      }
      out /= rel;
    }
    c.reply.resolve(tidy(out));
  });
  r.bind("plugin:path|resolve", [](Call& c) {
    // Right to left until an absolute path is formed; else against the working directory.
    const auto parts = c.args.required<std::vector<std::string>>("paths");
    fs::path out;
    for (auto it = parts.rbegin(); it != parts.rend() && !out.is_absolute(); ++it) {
      if (!it->empty()) {
        out = fs::path(*it) / out;
      }
    }
    if (!out.is_absolute()) {
      std::error_code error;
      // The working directory is looked up only when no part was absolute, and failing to read it
      // rejects with the system's error text.
      out = fs::current_path(error) / out;
      if (error) {
        c.reply.reject("the working directory is unknown: " + error.message());
        return;
      }
    }
    c.reply.resolve(tidy(out));
  });
}

// ---- path arithmetic -------------------------------------------------------------------

void bind_path(Router& r) {
  r.bind("plugin:path|basename", [](Call& c) {
    // ext is stripped only as a suffix of the file name: "a/report.txt" with ext ".txt" gives
    // "report"; a name equal to ext, or a path ending in a separator (empty file name), rejects.
    fs::path p = c.args.required<std::string>("path");
    std::string name = p.filename().string();
    if (auto ext = c.args.optional<std::string>("ext"); ext && name.ends_with(*ext)) {
      name.resize(name.size() - ext->size());
    }
    if (name.empty()) {
      c.reply.reject("Couldn't get the basename");
      return;
    }
    c.reply.resolve(name);
  });
  r.bind("plugin:path|dirname", [](Call& c) {
    fs::path p = c.args.required<std::string>("path");
    // A bare name such as "file.txt" has no parent path and rejects, while "/a/b" gives "/a"; the
    // result is not normalised.
    if (!p.has_parent_path()) {
      c.reply.reject("Couldn't get the parent directory");
      return;
    }
    c.reply.resolve(p.parent_path().string());
  });
  r.bind("plugin:path|extname", [](Call& c) {
    fs::path p = c.args.required<std::string>("path");
    std::string ext = p.extension().string();
    // extension() includes the dot, so at least two characters are needed: "a.tar.gz" gives "gz",
    // while "a." (extension ".") and ".bashrc" (no extension) reject.
    if (ext.size() < 2) {
      c.reply.reject("Couldn't get the extension of the file");
      return;
    }
    c.reply.resolve(ext.substr(1));
  });
  r.bind("plugin:path|is_absolute", [](Call& c) {
    c.reply.resolve(fs::path(c.args.required<std::string>("path")).is_absolute());
  });
  r.bind("plugin:path|normalize", [](Call& c) {
    // Normalisation is purely lexical, and an input that normalises to nothing, such as "",
    // answers ".".
    std::string p = fs::path(c.args.required<std::string>("path")).lexically_normal().string();
    c.reply.resolve(p.empty() ? std::string(".") : p);
  });
  r.bind("plugin:path|join", [](Call& c) {
    // The parts are joined with path append rules, so an absolute part replaces everything before
    // it: ["a", "/b", "c"] gives "/b/c".
    fs::path out;
    for (const auto& part : c.args.required<std::vector<std::string>>("paths")) {
      out /= part;
    }
    std::string p = out.lexically_normal().string();
    c.reply.resolve(p.empty() ? std::string(".") : p);
  });
}

}  // namespace

// Registers every command group defined above on the given router; install calls this right after
// building the router and before any page message is handled.
void bind_builtin_commands(Router& router) {
  bind_app(router);
  bind_resources(router);
  bind_dialog(router);
  bind_shell(router);
  bind_window(router);
  bind_path(router);
  bind_path_resolution(router);
  bind_event(router);
}

}  // namespace ruvo::bridge
