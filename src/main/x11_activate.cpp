/*
 * Looks through the X window tree for a window of the given class and, on the first match, sends
 * two client messages: one to the window itself, one to the root for the window manager. With no
 * display or no match it returns false and sends nothing. True means the messages went out, not
 * that the window came forward.
 */
#include "main/x11_activate.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "capture/x11_resources.hpp"

#include <cstring>
#include <memory>

namespace tavrino::app {

namespace {

bool has_class(Display* dpy, Window w, const char* cls) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return false;
  bool match = hint.res_class && std::strcmp(hint.res_class, cls) == 0;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

// Searches the root's children and, under a reparenting window manager, their children.
Window find_window(Display* dpy, Window parent, const char* cls, int depth) {
  Window root_ret = 0, parent_ret = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, parent, &root_ret, &parent_ret, &children, &n)) return 0;
  Window found = 0;
  // XQueryTree lists children bottom to top, so walking backwards tries the topmost window first.
  for (unsigned int i = n; i-- > 0 && !found;) {
    if (has_class(dpy, children[i], cls)) found = children[i];
  }
  // Goes deeper only when nothing on this level matched; starting from the root with depth 2, it
  // checks three generations of windows.
  for (unsigned int i = n; i-- > 0 && !found && depth > 0;) found = find_window(dpy, children[i], cls, depth - 1);
  if (children) XFree(children);
  return found;
}

void send_client_message(Display* dpy, Window target, Window about, Atom type, long mask) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = about;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source: a pager-like request, honoured by window managers
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, target, False, mask, &ev);
}

}  // namespace

bool activate_existing_window(const char* window_class) {
  capture::x11::Connection dpy(nullptr);  // a window gone mid-search must not end the process
  if (!dpy) return false;
  Window root = DefaultRootWindow(dpy.get());
  Window w = find_window(dpy.get(), root, window_class, 2);
  if (!w) return false;
  // With an empty event mask the event goes to the client that created the window.
  send_client_message(dpy.get(), w, w, XInternAtom(dpy.get(), k_activate_atom, False), NoEventMask);
  send_client_message(dpy.get(), root, w, XInternAtom(dpy.get(), "_NET_ACTIVE_WINDOW", False),
                      SubstructureRedirectMask | SubstructureNotifyMask);
  XFlush(dpy.get());
  return true;
}

}  // namespace tavrino::app
