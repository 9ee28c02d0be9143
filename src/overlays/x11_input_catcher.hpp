#pragma once
// An input-only X window laid over an overlay window. Without a compositing manager an overlay's
// bounding shape (its drawn pixels) also bounds its input, so a canvas with a few strokes would
// take the pointer only on them; the catcher, just above it and exactly as large, takes it over
// the whole rectangle. It has no pixels, so no grab ever sees it.
//
// Contract: main thread only, on the toolkit's own X connection (its events come through the
// toolkit's event loop). Coordinates are X pixels; event positions are relative to the catcher.
// Created unmapped; destroyed with the object.
#include <X11/Xlib.h>

#include <functional>

namespace tavrino::overlays {

class InputCatcher {
 public:
  struct Events {
    std::function<void(int button, int x, int y, int root_x, int root_y)> press;
    std::function<void(int button, int x, int y)> release;
    std::function<void(int x, int y)> motion;
  };

  InputCatcher(Display* dpy, Events events);
  ~InputCatcher();
  InputCatcher(const InputCatcher&) = delete;
  InputCatcher& operator=(const InputCatcher&) = delete;

  // Places it over (x, y, width, height), maps it, and stacks it right above `sibling` (a child
  // of the root).
  void show_above(Window sibling, int x, int y, int width, int height);
  void move(int x, int y);
  void hide();
  Window id() const { return window_; }

  // Reports one of the catcher's events; false (nothing done) for any other event. The toolkit's
  // event filter calls it.
  bool take(const XEvent& e);

 private:

  Display* dpy_;
  Events events_;
  Window window_ = 0;
  bool mapped_ = false;
};

}  // namespace tavrino::overlays
