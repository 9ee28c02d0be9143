#include "support/compositor.hpp"

#include <X11/Xlib.h>

namespace tavrino::test {

using namespace std::chrono_literals;

bool compositing_manager_running(Display* dpy) {
  const Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
  return XGetSelectionOwner(dpy, selection) != None;
}

Compositor::Compositor(XvfbSession& x) : x_(x) {
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, x_.env());
  ready_ = wait_until([&] { return compositing_manager_running(x_.display()); }, 10s);
}

Compositor::~Compositor() {
  process_.reset();
  if (x_.display()) wait_until([&] { return !compositing_manager_running(x_.display()); }, 5s);
}

}  // namespace tavrino::test
