// Global hotkeys on X11: a passive grab (XGrabKey) on the root window, through GDK's own
// display connection so that key events arrive in the main loop. X grants a passive grab to
// one client only; a combination another client holds fails with BadAccess, which an error
// trap turns into a failed claim.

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
    KeyCode keycode;
    unsigned mask;
    std::vector<unsigned> variants;
    HotkeyHandler handler;
  };

  GdkDisplay* gdk_display = nullptr;
  Display* display = nullptr;
  ::Window root = 0;
  bool filtering = false;
  std::vector<Claimed> claimed;
  // The key code of the claimed combination that is down: X may report its release without
  // the modifiers (they were let go first), so the release is matched by key code alone.
  int down = -1;

  ~Impl() {
    if (filtering) {
      gdk_window_remove_filter(nullptr, &Impl::filter, this);
    }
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
    if (event->type != KeyPress && event->type != KeyRelease) {
      return GDK_FILTER_CONTINUE;
    }
    const XKeyEvent& key = event->xkey;
    if (key.window != self->root) {
      return GDK_FILTER_CONTINUE;
    }
    for (const Claimed& c : self->claimed) {
      if (c.keycode != key.keycode) {
        continue;
      }
      if (event->type == KeyPress && (key.state & k_meaningful_mask) == c.mask) {
        self->down = key.keycode;
        // Copy: the handler may claim or give back hotkeys and so move `claimed`.
        HotkeyHandler handler = c.handler;
        handler(HotkeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      if (event->type == KeyRelease && self->down == static_cast<int>(key.keycode)) {
        self->down = -1;
        HotkeyHandler handler = c.handler;
        handler(HotkeyState::Released);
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
  std::vector<unsigned> grabbed;
  for (unsigned variant : variants) {
    gdk_x11_display_error_trap_push(impl.gdk_display);
    XGrabKey(impl.display, keycode, mask | variant, impl.root, False, GrabModeAsync,
             GrabModeAsync);
    XSync(impl.display, False);
    const int error = gdk_x11_display_error_trap_pop(impl.gdk_display);
    if (error != 0) {
      // Give back what this claim already took, so a later candidate is not shadowed.
      impl.ungrab(keycode, mask, grabbed);
      XSync(impl.display, False);
      return fail(error == BadAccess
                      ? "hotkey \"" + std::string(text) + "\" is held by another application"
                      : "hotkey \"" + std::string(text) + "\" could not be grabbed");
    }
    grabbed.push_back(variant);
  }
  if (!impl.filtering) {
    gdk_window_add_filter(nullptr, &Impl::filter, &impl);
    impl.filtering = true;
  }
  impl.claimed.push_back({keycode, mask, variants, std::move(handler)});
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
  impl.down = -1;
}

}  // namespace ruvo::platform
