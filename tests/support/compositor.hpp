#pragma once
// A compositing manager (xcompmgr) on a private display, for tests of windows that must look
// right both blended and without one.
#include <memory>

#include "support/desktop_session.hpp"

namespace tavrino::test {

// Whether some client owns the compositing manager selection of screen 0 (_NET_WM_CM_S0).
bool compositing_manager_running(Display* dpy);

class Compositor {
 public:
  // Returns once xcompmgr owns the selection (ready() tells whether it came up).
  explicit Compositor(XvfbSession& x);
  // Stops it and waits until the selection is free again.
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  bool ready() const { return ready_; }

 private:
  XvfbSession& x_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace tavrino::test
