/*
 * Owns an InputOnly X window and passes its button and motion events to the Events callbacks. A
 * GDK filter hands X events to take(), which claims only the catcher's own; claimed ones go no
 * further in GDK. The filter keeps a raw pointer to the object, so the destructor removes it
 * before the window goes.
 */
#include "overlays/x11_input_catcher.hpp"

#include <gdk/gdk.h>

#include <algorithm>
#include <utility>

namespace tavrino::overlays {

namespace {

GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  return static_cast<InputCatcher*>(self)->take(*static_cast<const XEvent*>(xevent)) ? GDK_FILTER_REMOVE
                                                                                    : GDK_FILTER_CONTINUE;
}

}  // namespace

InputCatcher::InputCatcher(Display* dpy, Events events) : dpy_(dpy), events_(std::move(events)) {
  XSetWindowAttributes a{};
  // Keeps the window manager out: it neither frames nor places this window.
  a.override_redirect = True;
  // Core events: the toolkit selects its own input on its own windows only, so these come to the
  // filter untouched.
  a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  // X requires depth and border 0 for InputOnly and refuses a zero size, hence 1 x 1 until
  // show_above() gives the real one.
  window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &a);
  gdk_window_add_filter(nullptr, &filter, this);
}

InputCatcher::~InputCatcher() {
  gdk_window_remove_filter(nullptr, &filter, this);
  XDestroyWindow(dpy_, window_);
  XFlush(dpy_);
}

void InputCatcher::show_above(Window sibling, int x, int y, int width, int height) {
  // A width of 0 would be a BadValue error, so it becomes 1.
  XMoveResizeWindow(dpy_, window_, x, y, static_cast<unsigned>(std::max(1, width)),
                    static_cast<unsigned>(std::max(1, height)));
  if (!mapped_) XMapWindow(dpy_, window_);
  mapped_ = true;
  XWindowChanges c{};
  c.sibling = sibling;
  c.stack_mode = Above;
  // Restacked on each call, even when already mapped, so calling again after `sibling` was raised
  // puts the catcher back above it.
  XConfigureWindow(dpy_, window_, CWSibling | CWStackMode, &c);
  XFlush(dpy_);
}

void InputCatcher::move(int x, int y) {
  XMoveWindow(dpy_, window_, x, y);
  XFlush(dpy_);
}

void InputCatcher::hide() {
  if (!mapped_) return;
  mapped_ = false;
  XUnmapWindow(dpy_, window_);
  XFlush(dpy_);
}

bool InputCatcher::take(const XEvent& ev) {
  const XEvent* e = &ev;
  if (e->xany.window != window_) return false;
  // Button and motion events count as taken even when their callback is empty.
  switch (e->type) {
    case ButtonPress:
      if (events_.press)
        events_.press(static_cast<int>(e->xbutton.button), e->xbutton.x, e->xbutton.y, e->xbutton.x_root,
                      e->xbutton.y_root);
      return true;
    case ButtonRelease:
      if (events_.release) events_.release(static_cast<int>(e->xbutton.button), e->xbutton.x, e->xbutton.y);
      return true;
    case MotionNotify:
      if (events_.motion) events_.motion(e->xmotion.x, e->xmotion.y);
      return true;
    default:
      return false;
  }
}

}  // namespace tavrino::overlays
