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
  r.bind("plugin:app|version", [](Call& c) { c.reply.resolve(c.config.app.version); });
  r.bind("plugin:app|name", [](Call& c) { c.reply.resolve(c.config.app.name); });
  r.bind("plugin:app|identifier", [](Call& c) { c.reply.resolve(c.config.app.identifier); });
  r.bind("plugin:app|runtime_version",
         [](Call& c) { c.reply.resolve(c.config.app.runtime_version); });
  // Not installed by a recognised installer kind on this platform.
  r.bind("plugin:app|bundle_type", [](Call& c) { c.reply.resolve(nullptr); });
  r.bind("plugin:app|supports_multiple_windows", [](Call& c) { c.reply.resolve(true); });
  // The shell emits no application-level events, so a listener is accepted and never called.
  r.bind("plugin:app|register_listener", [](Call& c) {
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
    if (!c.resources.close(rid)) {
      c.reply.reject(ResourceTable::not_found_message(rid));
      return;
    }
    c.reply.resolve(nullptr);
  });
}

// ---- dialog ----------------------------------------------------------------------------

platform::OpenDialogOptions read_open_options(const Args& outer) {
  platform::OpenDialogOptions o;
  const Json* raw = outer.raw("options");
  if (raw == nullptr) {
    return o;
  }
  if (!raw->is_object()) {
    throw outer.invalid("options", "invalid type: " + describe_json(*raw) + ", expected a map");
  }
  Args a("open", *raw);
  o.title = a.optional<std::string>("title");
  o.multiple = a.optional<bool>("multiple").value_or(false);
  o.directory = a.optional<bool>("directory").value_or(false);
  o.default_path = a.optional<std::string>("defaultPath");
  o.can_create_directories = a.optional<bool>("canCreateDirectories");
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
  auto set = [&](std::vector<MessageButton> buttons, std::string dismiss) {
    o.buttons = std::move(buttons);
    o.dismiss_answer = std::move(dismiss);
  };
  const MessageButton ok{"_OK", "Ok"}, cancel{"_Cancel", "Cancel"}, yes{"_Yes", "Yes"},
      no{"_No", "No"};
  const Json* raw = a.raw("buttons");
  if (raw == nullptr) {
    set({ok}, "Ok");
    return;
  }
  auto bad = [&] {
    return a.invalid("buttons", "invalid value: " + describe_json(*raw) +
                                    ", expected one of Ok, OkCancel, YesNo, YesNoCancel, "
                                    "OkCustom, OkCancelCustom, YesNoCancelCustom");
  };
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
  if (!raw->is_object() || raw->size() != 1) {
    throw bad();
  }
  auto item = raw->items().begin();
  const std::string name = item.key();
  const Json& value = item.value();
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
    auto options = read_open_options(c.args);
    bool multiple = options.multiple;
    Reply reply = c.reply;
    c.host.show_open_dialog(c.message.window, std::move(options),
                            [reply, multiple](std::optional<std::vector<std::string>> paths) {
                              if (!paths || paths->empty()) {
                                reply.resolve(nullptr);
                              } else if (multiple) {
                                reply.resolve(*paths);
                              } else {
                                reply.resolve(paths->front());
                              }
                            });
  });
  r.bind("plugin:dialog|message", [](Call& c) {
    platform::MessageDialogOptions o;
    o.message = c.args.required<std::string>("message");
    o.title = c.args.optional<std::string>("title");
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
    read_buttons(c.args, o);
    Reply reply = c.reply;
    c.host.show_message_dialog(c.message.window, std::move(o),
                               [reply](std::string answer) { reply.resolve(answer); });
  });
}

// ---- shell -----------------------------------------------------------------------------

void bind_shell(Router& r) {
  r.bind("plugin:shell|open", [](Call& c) {
    std::string path = c.args.required<std::string>("path");
    auto with = c.args.optional<std::string>("with");
    if (auto refusal = c.config.open_scope.validate(path)) {
      c.reply.reject(*refusal);
      return;
    }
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
  return c.args.optional<std::string>("label").value_or(c.message.window);
}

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

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

void bind_window(Router& r) {
  r.bind("plugin:window|internal_toggle_maximize", [](Call& c) {
    std::string label = target_window(c);
    if (!c.host.toggle_maximize(label)) {
      c.reply.reject("window not found: " + label);
      return;
    }
    c.reply.resolve(nullptr);
  });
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
    bind_window_query(r, id, [](const WindowState&) { return Json(true); });
  }
  bind_window_query(r, "plugin:window|scale_factor", [](const WindowState& s) { return Json(s.scale_factor); });
  bind_window_query(r, "plugin:window|inner_size", [](const WindowState& s) { return size_json(s.inner_width, s.inner_height); });
  bind_window_query(r, "plugin:window|outer_size", [](const WindowState& s) { return size_json(s.width, s.height); });
  bind_window_query(r, "plugin:window|inner_position", [](const WindowState& s) { return position_json(s.inner_x, s.inner_y); });
  bind_window_query(r, "plugin:window|outer_position", [](const WindowState& s) { return position_json(s.x, s.y); });
  // No theme is set on the window: the page follows the system's.
  bind_window_query(r, "plugin:window|theme", [](const WindowState&) { return Json(nullptr); });

  r.bind("plugin:webview|get_all_webviews", [](Call& c) {
    Json list = Json::array();
    for (const auto& label : c.host.window_labels()) {
      list.push_back({{"label", label}, {"windowLabel", label}});
    }
    c.reply.resolve(list);
  });
  // Each window holds one web view filling its client area.
  bind_window_query(r, "plugin:webview|webview_size", [](const WindowState& s) { return size_json(s.inner_width, s.inner_height); });
  bind_window_query(r, "plugin:webview|webview_position", [](const WindowState&) { return position_json(0, 0); });
}

// ---- path ------------------------------------------------------------------------------

void bind_path(Router& r) {
  r.bind("plugin:path|basename", [](Call& c) {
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
    if (!p.has_parent_path()) {
      c.reply.reject("Couldn't get the parent directory");
      return;
    }
    c.reply.resolve(p.parent_path().string());
  });
  r.bind("plugin:path|extname", [](Call& c) {
    fs::path p = c.args.required<std::string>("path");
    std::string ext = p.extension().string();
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
    std::string p = fs::path(c.args.required<std::string>("path")).lexically_normal().string();
    c.reply.resolve(p.empty() ? std::string(".") : p);
  });
  r.bind("plugin:path|join", [](Call& c) {
    fs::path out;
    for (const auto& part : c.args.required<std::vector<std::string>>("paths")) {
      out /= part;
    }
    std::string p = out.lexically_normal().string();
    c.reply.resolve(p.empty() ? std::string(".") : p);
  });
}

}  // namespace

void bind_builtin_commands(Router& router) {
  bind_app(router);
  bind_resources(router);
  bind_dialog(router);
  bind_shell(router);
  bind_window(router);
  bind_path(router);
}

}  // namespace ruvo::bridge
