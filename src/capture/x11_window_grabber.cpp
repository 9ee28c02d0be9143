// The window engine. The window's top-level (its frame, with a window manager) is redirected on
// our connection, so its pixmap keeps the whole content even where other windows cover it; the
// redirection ends with the connection.
#include <X11/extensions/Xcomposite.h>

#include <algorithm>

#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

namespace {

// The single error text of this engine; open() and grab() return it when the client window can no
// longer be queried.
constexpr const char* kClosed = "WINDOW_CLOSED";

bool composite_available(Display* dpy) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XCompositeQueryExtension(dpy, &event_base, &error_base) && XCompositeQueryVersion(dpy, &major, &minor) &&
         (major > 0 || minor >= 2);  // 0.2 brought NameWindowPixmap
}

}  // namespace

// The size given here stays the engine's frame size: grab() cuts a larger window to it and never
// scales.
std::expected<std::unique_ptr<WindowEngine>, std::string> WindowEngine::open(Display* dpy, Window window,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height) {
  if (!dpy || !window) return std::unexpected(kClosed);
  XErrorTrap trap(dpy);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, window, &a) || trap.failed()) return std::unexpected(kClosed);
  auto engine = std::make_unique<WindowEngine>(Key{});
  engine->dpy_ = dpy;
  engine->client_ = window;
  engine->width_ = width;
  engine->height_ = height;
  engine->composite_ = composite_available(dpy);
  // Selected before the top-level is looked up, so a reparent that happens after the lookup still
  // arrives as an event.
  XSelectInput(dpy, window, StructureNotifyMask);
  if (!engine->follow_toplevel() || !trap.sync()) return std::unexpected(kClosed);
  return engine;
}

WindowEngine::~WindowEngine() {
  if (!dpy_) return;
  XErrorTrap trap(dpy_);
  pixmap_.reset();
  if (composite_ && top_) XCompositeUnredirectWindow(dpy_, top_, CompositeRedirectAutomatic);
  trap.sync();
}

// (Re)attaches to the client's current top-level window: a window manager may reparent it.
bool WindowEngine::follow_toplevel() {
  // A zero result means the client has no top-level to be found, which both callers report as
  // closed.
  Window top = toplevel_of(dpy_, client_);
  if (!top) return false;
  if (top == top_) return true;
  pixmap_.reset();
  // XSelectInput replaces this connection's whole mask. When the client is its own top-level the
  // mask must stay, or its DestroyNotify and ReparentNotify would no longer arrive.
  if (top_ && top_ != client_) XSelectInput(dpy_, top_, NoEventMask);
  if (composite_ && top_) XCompositeUnredirectWindow(dpy_, top_, CompositeRedirectAutomatic);
  top_ = top;
  if (top_ != client_) XSelectInput(dpy_, top_, StructureNotifyMask);
  if (composite_) XCompositeRedirectWindow(dpy_, top_, CompositeRedirectAutomatic);
  rename_ = true;
  return true;
}

// Only sets flags; grab() acts on them once the queue is empty, so a burst of resizes costs one
// new pixmap.
void WindowEngine::handle_event(const XEvent& event) {
  switch (event.type) {
    case DestroyNotify:
      if (event.xdestroywindow.window == client_) closed_ = true;
      break;
    case ReparentNotify:
      if (event.xreparent.window == client_) reparented_ = true;
      break;
    case ConfigureNotify:
      // The stored pixmap size includes the border and the event's does not. With a border of 2
      // and an 804 wide pixmap, an event width of 800 equals 804 - 4, so a plain move keeps the
      // pixmap.
      if (event.xconfigure.window == top_ && (event.xconfigure.width != pixmap_w_ - 2 * event.xconfigure.border_width ||
                                              event.xconfigure.height != pixmap_h_ - 2 * event.xconfigure.border_width))
        rename_ = true;  // a resized window has a new pixmap
      break;
    case MapNotify:
    case UnmapNotify:
      if (event.xany.window == top_) rename_ = true;
      break;
    default:
      break;
  }
}

// Success does not promise new pixels: while the window can't be read but still exists, the frame
// keeps what it held.
std::expected<void, std::string> WindowEngine::grab(const Image& image, CursorPainter& cursor) {
  XErrorTrap trap(dpy_);
  XWindowAttributes a{};
  bool readable = XGetWindowAttributes(dpy_, top_, &a) && !trap.failed();
  // The reply above came after every event the server sent before it.
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    handle_event(ev);
    cursor.handle_event(ev);
  }
  if (closed_) return std::unexpected(kClosed);
  // A top-level that can't be read is not yet a closed window: a window manager can destroy its
  // frame and leave the client alive. The client's own query decides.
  if (!readable || reparented_) {
    trap.clear();
    reparented_ = false;
    XWindowAttributes c{};
    if (!XGetWindowAttributes(dpy_, client_, &c) || trap.failed() || !follow_toplevel())
      return std::unexpected(kClosed);
    trap.clear();
    if (!XGetWindowAttributes(dpy_, top_, &a) || trap.failed()) return std::unexpected(kClosed);
  }
  origin_x_ = a.x;
  origin_y_ = a.y;
  if (a.map_state != IsViewable) return {};  // minimised: the last picture stays
  int outer_w = a.width + 2 * a.border_width, outer_h = a.height + 2 * a.border_width;
  int w = std::min<int>(outer_w, static_cast<int>(width_)), h = std::min<int>(outer_h, static_cast<int>(height_));

  if (!composite_) {
    // Only what is on the screen can be read from a window itself.
    const auto [root_w, root_h] = root_size(dpy_);
    // Cuts at the right and bottom edges: on a 1920 wide root, a window at x 1800 has at most 120
    // readable columns. One that starts left of or above the root is not read at all.
    w = std::min(w, root_w - a.x);
    h = std::min(h, root_h - a.y);
    if (a.x < 0 || a.y < 0 || w <= 0 || h <= 0) return {};
    // XGetImage counts from inside the border, so the negative offset starts the read at the outer
    // corner, the point a.x and a.y refer to.
    ImagePtr got(XGetImage(dpy_, top_, -a.border_width, -a.border_width, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), AllPlanes, ZPixmap));
    if (got) copy_image_to_frame(got.get(), 0, 0, w, h, image.pixels, image.stride, 0, 0);
    return {};
  }

  if (rename_ || !pixmap_) {
    pixmap_.reset();
    trap.clear();
    Pixmap p = XCompositeNameWindowPixmap(dpy_, top_);
    if (!trap.sync()) {
      if (p) XFreePixmap(dpy_, p);
      return {};  // unmapped meanwhile; tried again next frame
    }
    pixmap_ = PixmapHandle(dpy_, p);
    pixmap_w_ = outer_w;
    pixmap_h_ = outer_h;
    rename_ = false;
    // The shared image is laid out for one visual and depth, so it survives a resize but not a
    // change of either. After a failed creation it is not tried again, and read() uses XGetImage
    // from then on.
    if (a.visual != visual_ || a.depth != depth_) shm_.reset();
    visual_ = a.visual;
    depth_ = a.depth;
    if (!shm_failed_ && !shm_) {
      auto shm = ShmImage::create(dpy_, visual_, depth_, static_cast<int>(width_), static_cast<int>(height_));
      shm_failed_ = !shm;
      shm_ = shm ? std::move(*shm) : nullptr;
    }
  }
  // Reading past the pixmap's edge is a BadMatch, so the size is held to what was recorded when it
  // was named.
  w = std::min(w, pixmap_w_);
  h = std::min(h, pixmap_h_);
  trap.clear();
  if (!read(pixmap_.get(), w, h, image) || trap.failed()) {
    // The window went away or changed size between the two requests.
    trap.clear();
    XWindowAttributes c{};
    if (!XGetWindowAttributes(dpy_, client_, &c) || trap.failed()) return std::unexpected(kClosed);
    // The client still answers, so the next grab names a fresh pixmap.
    rename_ = true;
  }
  return {};
}

bool WindowEngine::read(Drawable d, int w, int h, const Image& image) {
  // An empty rectangle counts as read.
  if (w <= 0 || h <= 0) return true;
  if (shm_) {
    if (!shm_->get(d, 0, 0, w, h)) return false;
    copy_image_to_frame(shm_->view(), 0, 0, w, h, image.pixels, image.stride, 0, 0);
    return true;
  }
  ImagePtr got(XGetImage(dpy_, d, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap));
  if (!got) return false;
  // An image read from a pixmap carries no colour masks, because a pixmap has no visual; they come
  // from the window's.
  adopt_masks(got.get(), visual_);
  copy_image_to_frame(got.get(), 0, 0, w, h, image.pixels, image.stride, 0, 0);
  return true;
}

}  // namespace tavrino::capture::x11
