/*
 * Each thread keeps its own trap depth and first error code, which trap_handler fills while a trap
 * is held; the displaced handler is shared by the process.
 */
#include "capture/x11_error_trap.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace tavrino::capture {

namespace {

thread_local int t_depth = 0;
thread_local int t_error = 0;
std::atomic<XErrorHandler> g_previous{nullptr};

int trap_handler(Display* dpy, XErrorEvent* ev) {
  if (t_depth > 0) {
    if (t_error == 0) t_error = ev->error_code;
    return 0;
  }
  if (XErrorHandler prev = g_previous.load()) return prev(dpy, ev);
  return 0;
}

}  // namespace

void install_x11_error_trap() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler prev = XSetErrorHandler(trap_handler);
    if (prev != trap_handler) g_previous.store(prev);
  });
}

XErrorTrap::XErrorTrap() : saved_(t_error) {
  install_x11_error_trap();
  ++t_depth;
  t_error = 0;
}

XErrorTrap::~XErrorTrap() {
  --t_depth;
  // Without an error of its own, a nested trap hands the outer one its earlier code back.
  if (t_error == 0) t_error = saved_;
}

int XErrorTrap::sync_and_check(Display* dpy) {
  // Errors arrive asynchronously; the round trip brings in those of earlier requests.
  XSync(dpy, False);
  return t_error;
}

int XErrorTrap::error() const { return t_error; }

}  // namespace tavrino::capture
