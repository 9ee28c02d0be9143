#include "support/capture_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <vector>

#include "support/desktop_session.hpp"

namespace tavrino::test {

Pattern solid(std::uint32_t rgb) {
  return [rgb](int, int) { return rgb; };
}

Pattern gradient() {
  return [](int x, int y) {
    return static_cast<std::uint32_t>(((x * 7) & 0xff) << 16 | ((y * 5) & 0xff) << 8 | ((x + 3 * y) & 0xff));
  };
}

CaptureWindow::CaptureWindow(Display* dpy, Options options) : dpy_(dpy), options_(std::move(options)) {
  if (!options_.pattern) options_.pattern = gradient();
  Window root = DefaultRootWindow(dpy_);
  window_ = XCreateSimpleWindow(dpy_, root, options_.x, options_.y, static_cast<unsigned>(options_.width),
                                static_cast<unsigned>(options_.height), 0, 0, 0);
  if (!options_.title.empty()) XStoreName(dpy_, window_, options_.title.c_str());
  // Keep the requested place under a window manager too.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = options_.x;
  hints.y = options_.y;
  hints.width = options_.width;
  hints.height = options_.height;
  XSetWMNormalHints(dpy_, window_, &hints);
  paint(options_.pattern);
  if (options_.map) map();
}

CaptureWindow::~CaptureWindow() {
  destroy();
  if (pixmap_) XFreePixmap(dpy_, pixmap_);
  XSync(dpy_, False);
}

void CaptureWindow::paint(Pattern pattern) {
  options_.pattern = std::move(pattern);
  int w = options_.width, h = options_.height;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y) * w + x] = options_.pattern(x, y);
  int screen = DefaultScreen(dpy_);
  Pixmap pm = XCreatePixmap(dpy_, window_, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            static_cast<unsigned>(DefaultDepth(dpy_, screen)));
  XImage* image =
      XCreateImage(dpy_, DefaultVisual(dpy_, screen), static_cast<unsigned>(DefaultDepth(dpy_, screen)), ZPixmap, 0,
                   reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  GC gc = XCreateGC(dpy_, pm, 0, nullptr);
  XPutImage(dpy_, pm, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(dpy_, gc);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  if (window_) {
    XSetWindowBackgroundPixmap(dpy_, window_, pm);
    XClearWindow(dpy_, window_);
  }
  if (pixmap_) XFreePixmap(dpy_, pixmap_);
  pixmap_ = pm;
  XSync(dpy_, False);
}

void CaptureWindow::set_property_atoms(const char* property, const std::vector<const char*>& atoms) {
  std::vector<Atom> values;
  for (const char* a : atoms) values.push_back(XInternAtom(dpy_, a, False));
  XChangeProperty(dpy_, window_, XInternAtom(dpy_, property, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  XSync(dpy_, False);
}

void CaptureWindow::map() {
  // A window manager that has only just taken the screen may drop a map request: ask again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
    bool viewable = wait_until(
        [&] {
          XWindowAttributes a{};
          return XGetWindowAttributes(dpy_, window_, &a) && a.map_state == IsViewable;
        },
        std::chrono::milliseconds(500));
    if (viewable) break;
  }
  XClearWindow(dpy_, window_);
  XSync(dpy_, False);
}

void CaptureWindow::destroy() {
  if (!window_) return;
  XDestroyWindow(dpy_, window_);
  XSync(dpy_, False);
  window_ = 0;
}

}  // namespace tavrino::test
