/*
 * Turns three key combinations, pressed anywhere on the X display, into callback calls with ids 1
 * to 3. The constructor looks up the keycodes, grabs them on the root window and installs a GDK
 * event filter, which does the matching and the calling. On a display that is not X11, dpy stays
 * null and nothing is grabbed.
 */
#include "main/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <set>
#include <vector>

namespace tavrino::app {

struct GlobalHotkeys::Impl {
  std::function<void(int)> on_hotkey;
  Display* dpy = nullptr;
  Window root = 0;
  std::array<int, 3> keycodes{};  // ids 1, 2, 3
  std::vector<unsigned int> lock_combos;
  std::set<unsigned int> held;  // keys pressed and not yet released (auto-repeat detection)

  static GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* ev = static_cast<XEvent*>(xev);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    int id = 0;
    for (int i = 0; i < 3; ++i)
      if (self->keycodes[i] != 0 && static_cast<int>(ev->xkey.keycode) == self->keycodes[i]) id = i + 1;
    if (id == 0) return GDK_FILTER_CONTINUE;
    if (ev->type == KeyRelease) {
      // Releases are handled before the modifiers are checked, since Ctrl or Shift may be let go
      // first; otherwise the key would stay in held and its next press would pass for auto-repeat.
      self->held.erase(ev->xkey.keycode);
      return GDK_FILTER_REMOVE;
    }
    const unsigned int mods = ev->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
    if (mods != (ControlMask | ShiftMask)) return GDK_FILTER_CONTINUE;
    if (!self->held.insert(ev->xkey.keycode).second) return GDK_FILTER_REMOVE;  // auto-repeat
    self->on_hotkey(id);
    return GDK_FILTER_REMOVE;
  }

  unsigned int num_lock_mask() const {
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return Mod2Mask;
    KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
    // The map holds eight rows of max_keypermod keycodes, one row per modifier; Num Lock in row 4
    // gives 1 << 4 = 16, which is Mod2Mask.
    for (int m = 0; m < 8 && nl; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1u << m;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
  }

  void grab(bool on) {
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (int code : keycodes) {
      if (code == 0) continue;
      for (unsigned int extra : lock_combos) {
        if (on) XGrabKey(dpy, code, ControlMask | ShiftMask | extra, root, False, GrabModeAsync, GrabModeAsync);
        else XUngrabKey(dpy, code, ControlMask | ShiftMask | extra, root);
      }
    }
    gdk_x11_display_error_trap_pop_ignored(gd);  // BadAccess: another program owns the key
  }
};

GlobalHotkeys::GlobalHotkeys(std::function<void(int)> on_hotkey) : impl_(std::make_unique<Impl>()) {
  impl_->on_hotkey = std::move(on_hotkey);
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
  impl_->dpy = GDK_DISPLAY_XDISPLAY(gd);
  impl_->root = DefaultRootWindow(impl_->dpy);
  impl_->keycodes = {XKeysymToKeycode(impl_->dpy, XK_F9), XKeysymToKeycode(impl_->dpy, XK_F8),
                     XKeysymToKeycode(impl_->dpy, XK_F10)};
  const unsigned int num = impl_->num_lock_mask();
  // A grab matches its modifiers exactly, so each key needs four grabs, one per lock state.
  impl_->lock_combos = {0, LockMask, num, LockMask | num};
  Bool supported = False;
  // Without detectable auto-repeat the server sends a release before each repeated press, which
  // would clear held and fire the hotkey again.
  XkbSetDetectableAutoRepeat(impl_->dpy, True, &supported);
  impl_->grab(true);
  gdk_window_add_filter(gdk_get_default_root_window(), &Impl::filter, impl_.get());
}

GlobalHotkeys::~GlobalHotkeys() {
  if (!impl_->dpy) return;
  // The filter holds a bare pointer to Impl, so it must be removed before impl_ is freed.
  gdk_window_remove_filter(gdk_get_default_root_window(), &Impl::filter, impl_.get());
  impl_->grab(false);
}

}  // namespace tavrino::app
