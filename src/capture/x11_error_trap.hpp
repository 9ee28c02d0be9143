#pragma once
// X errors on threads other than the toolkit's. Xlib has one error handler per process, which
// the toolkit owns; install_x11_error_trap() puts a handler in front of it (once) that swallows
// errors raised on a thread while that thread holds an XErrorTrap and passes every other error
// on to the previous handler. So a recorder thread asking about a window that has just vanished
// never ends the process.
typedef struct _XDisplay Display;

namespace tavrino::capture {

void install_x11_error_trap();

class XErrorTrap {
 public:
  XErrorTrap();  // installs the handler if needed
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Syncs `dpy` and returns the first error code seen since the trap began (0 = none).
  int sync_and_check(Display* dpy);
  int error() const;

 private:
  int saved_;
};

}  // namespace tavrino::capture
