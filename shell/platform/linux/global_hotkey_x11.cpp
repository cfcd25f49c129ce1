// Global hotkeys on X11: a passive grab (XGrabKey) on the root window, through GDK's own
// display connection so that key events arrive in the main loop. X grants a passive grab to
// one client only; a combination another client holds fails with BadAccess, which an error
// trap turns into a failed claim.
//
// A grab names a key code, but the user means a key symbol: after a keyboard-layout change
// ("n" moves in Dvorak, NumLock may move to another modifier) the grabs are taken again for
// the key codes of the new map, or the hotkey would silently stop working.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <vector>

#include "platform/global_hotkey.hpp"

namespace ruvo::platform {

namespace {

// Lock modifiers change the event state but not what the user means, so each combination is
// grabbed with every mix of them.
std::vector<unsigned> lock_variants(Display* display) {
  unsigned num_lock = 0;
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    const KeyCode num_lock_code = XKeysymToKeycode(display, XK_Num_Lock);
    for (int mod = 0; mod < 8 && num_lock_code != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock_code) {
          num_lock = 1u << mod;
        }
      }
    }
    XFreeModifiermap(map);
  }
  std::vector<unsigned> variants = {0, LockMask};
  if (num_lock != 0 && num_lock != LockMask) {
    variants.push_back(num_lock);
    variants.push_back(num_lock | LockMask);
  }
  return variants;
}

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if ((modifiers & k_mod_ctrl) != 0) {
    mask |= ControlMask;
  }
  if ((modifiers & k_mod_alt) != 0) {
    mask |= Mod1Mask;
  }
  if ((modifiers & k_mod_shift) != 0) {
    mask |= ShiftMask;
  }
  if ((modifiers & k_mod_super) != 0) {
    mask |= Mod4Mask;
  }
  return mask;
}

constexpr unsigned k_meaningful_mask = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

}  // namespace

struct GlobalHotkeys::Impl {
  struct Claimed {
    KeySym keysym;
    KeyCode keycode;
    unsigned mask;
    std::vector<unsigned> variants;
    HotkeyHandler handler;
  };

  GdkDisplay* gdk_display = nullptr;
  Display* display = nullptr;
  ::Window root = 0;
  bool filtering = false;
  int xkb_event_base = -1;
  guint remap_source = 0;
  std::vector<Claimed> claimed;
  // The claimed combination that is down, by key code: X may report its release without the
  // modifiers (they were let go first), so the release is matched by key code alone. It is
  // kept apart from `claimed` because a keymap change may regrab while the key is held (the
  // first synthetic key of a session announces a new keyboard just before the press), and
  // the release of the key already down must still arrive.
  struct Held {
    int keycode = -1;
    HotkeyHandler handler;
  } down;

  ~Impl() {
    if (filtering) {
      gdk_window_remove_filter(nullptr, &Impl::filter, this);
    }
    if (remap_source != 0) {
      g_source_remove(remap_source);
    }
  }

  // Grabs every lock variant of keycode + mask; on failure gives back what it took.
  int grab(KeyCode keycode, unsigned mask, const std::vector<unsigned>& variants) {
    std::vector<unsigned> grabbed;
    for (unsigned variant : variants) {
      gdk_x11_display_error_trap_push(gdk_display);
      XGrabKey(display, keycode, mask | variant, root, False, GrabModeAsync, GrabModeAsync);
      XSync(display, False);
      const int error = gdk_x11_display_error_trap_pop(gdk_display);
      if (error != 0) {
        ungrab(keycode, mask, grabbed);
        XSync(display, False);
        return error;
      }
      grabbed.push_back(variant);
    }
    return 0;
  }

  // After a keymap change: each claimed symbol is grabbed again where the new map puts it.
  // A combination that another client took meanwhile is lost, like a failed claim.
  void regrab() {
    const std::vector<unsigned> variants = lock_variants(display);
    std::vector<Claimed> kept;
    for (Claimed& c : claimed) {
      const KeyCode keycode = XKeysymToKeycode(display, c.keysym);
      if (keycode == c.keycode && variants == c.variants) {
        kept.push_back(std::move(c));
        continue;
      }
      ungrab(c.keycode, c.mask, c.variants);
      if (keycode != 0 && grab(keycode, c.mask, variants) == 0) {
        c.keycode = keycode;
        c.variants = variants;
        kept.push_back(std::move(c));
      }
    }
    claimed = std::move(kept);
    XFlush(display);
  }

  bool is_keymap_change(XEvent* event) {
    if (event->type == MappingNotify) {
      if (event->xmapping.request == MappingKeyboard || event->xmapping.request == MappingModifier) {
        XRefreshKeyboardMapping(&event->xmapping);
        return true;
      }
      return false;
    }
    if (xkb_event_base >= 0 && event->type == xkb_event_base) {
      const int kind = reinterpret_cast<XkbAnyEvent*>(event)->xkb_type;
      return kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
    }
    return false;
  }

  Result<void> connect() {
    if (display != nullptr) {
      return success();
    }
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr) {
      return fail("no display is open");
    }
    if (!GDK_IS_X11_DISPLAY(gdk)) {
      return fail("this display offers no global hotkeys");
    }
    gdk_display = gdk;
    display = gdk_x11_display_get_xdisplay(gdk);
    root = DefaultRootWindow(display);
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &xkb_event_base, &error_base, &major, &minor)) {
      XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    } else {
      xkb_event_base = -1;
    }
    return success();
  }

  void ungrab(KeyCode keycode, unsigned mask, const std::vector<unsigned>& variants) {
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned variant : variants) {
      XUngrabKey(display, keycode, mask | variant, root);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (self->is_keymap_change(event)) {
      // A layout switch sends a burst of these; take the grabs again once, from the loop,
      // after GDK and Xlib have seen the new map.
      if (self->remap_source == 0) {
        self->remap_source = g_idle_add(
            [](gpointer data) -> gboolean {
              auto* impl = static_cast<Impl*>(data);
              impl->remap_source = 0;
              impl->regrab();
              return G_SOURCE_REMOVE;
            },
            self);
      }
      return GDK_FILTER_CONTINUE;
    }
    if (event->type != KeyPress && event->type != KeyRelease) {
      return GDK_FILTER_CONTINUE;
    }
    const XKeyEvent& key = event->xkey;
    if (key.window != self->root) {
      return GDK_FILTER_CONTINUE;
    }
    if (event->type == KeyRelease) {
      if (self->down.keycode != static_cast<int>(key.keycode)) {
        return GDK_FILTER_CONTINUE;
      }
      // Moved out first: the handler may claim or give back hotkeys.
      HotkeyHandler handler = std::move(self->down.handler);
      self->down = {};
      handler(HotkeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    for (const Claimed& c : self->claimed) {
      if (c.keycode == key.keycode && (key.state & k_meaningful_mask) == c.mask) {
        self->down = {static_cast<int>(key.keycode), c.handler};
        // Copy: the handler may claim or give back hotkeys and so move `claimed`.
        HotkeyHandler handler = c.handler;
        handler(HotkeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }
};

GlobalHotkeys::GlobalHotkeys() : m_impl(std::make_unique<Impl>()) {}

GlobalHotkeys::~GlobalHotkeys() { unregister_all(); }

Result<void> GlobalHotkeys::register_hotkey(std::string_view text, HotkeyHandler handler) {
  Result<Accelerator> accelerator = parse_accelerator(text);
  if (!accelerator.ok()) {
    return fail(accelerator.error());
  }
  Impl& impl = *m_impl;
  if (Result<void> connected = impl.connect(); !connected.ok()) {
    return connected;
  }
  const KeySym keysym = XStringToKeysym(accelerator->key.c_str());
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(impl.display, keysym);
  if (keycode == 0) {
    return fail("invalid hotkey \"" + std::string(text) + "\": unknown key");
  }
  const unsigned mask = x_modifiers(accelerator->modifiers);
  for (const Impl::Claimed& c : impl.claimed) {
    if (c.keycode == keycode && c.mask == mask) {
      return fail("hotkey \"" + std::string(text) + "\" is already registered");
    }
  }
  const std::vector<unsigned> variants = lock_variants(impl.display);
  if (const int error = impl.grab(keycode, mask, variants); error != 0) {
    return fail(error == BadAccess
                    ? "hotkey \"" + std::string(text) + "\" is held by another application"
                    : "hotkey \"" + std::string(text) + "\" could not be grabbed");
  }
  if (!impl.filtering) {
    gdk_window_add_filter(nullptr, &Impl::filter, &impl);
    impl.filtering = true;
  }
  impl.claimed.push_back({keysym, keycode, mask, variants, std::move(handler)});
  return success();
}

void GlobalHotkeys::unregister_all() {
  Impl& impl = *m_impl;
  for (const Impl::Claimed& c : impl.claimed) {
    impl.ungrab(c.keycode, c.mask, c.variants);
  }
  if (impl.display != nullptr) {
    XFlush(impl.display);
  }
  impl.claimed.clear();
  impl.down = {};
}

}  // namespace ruvo::platform
