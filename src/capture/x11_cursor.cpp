// The pointer painted into frames; the image is fetched again only after XFixes reports a new
// cursor, so a frame costs one XQueryPointer (which also serves an area grab as its sync).
#include <X11/extensions/Xfixes.h>

#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

// On a null display or an XFixes older than 2, available_ stays false and sample() and paint()
// send no requests.
CursorPainter::CursorPainter(Display* dpy) : dpy_(dpy) {
  int error_base = 0, major = 0, minor = 0;
  if (!dpy_ || !XFixesQueryExtension(dpy_, &event_base_, &error_base) || !XFixesQueryVersion(dpy_, &major, &minor) ||
      major < 2)
    return;
  XErrorTrap trap(dpy_);
  XFixesSelectCursorInput(dpy_, DefaultRootWindow(dpy_), XFixesDisplayCursorNotifyMask);
  available_ = trap.sync();
}

void CursorPainter::handle_event(const XEvent& event) {
  // Only marks the image: the fetch waits for a paint with the cursor near the frame, so several
  // shape changes in between cost one fetch.
  if (available_ && event.type == event_base_ + XFixesCursorNotify) stale_ = true;
}

void CursorPainter::erase(const Image& image) { underlay_.restore(image.pixels, image.stride); }

bool CursorPainter::sample() {
  if (!available_) return false;
  XErrorTrap trap(dpy_);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // False when the pointer is on another screen; pointer_ is then emptied and paint() draws
  // nothing. The method still returns true, because the round trip was made.
  const bool on_screen = XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
  pointer_ = on_screen && !trap.failed() ? std::optional<std::pair<int, int>>({x, y}) : std::nullopt;
  sampled_ = true;
  return true;
}

bool CursorPainter::paint(const Image& image, int origin_x, int origin_y) {
  std::optional<Mark> mark;
  // Every return of paint() goes through here, so a cursor that leaves the frame reports one
  // change (mark empty, last_ set) and none after that.
  auto painted = [&] {
    bool differs = mark != last_;
    last_ = mark;
    return differs;
  };
  if (!available_) return painted();
  if (!sampled_) sample();
  sampled_ = false;
  if (!pointer_) return painted();
  const auto [x, y] = *pointer_;
  // Subtracted in 64 bits because the result may not fit 32: x 100 with origin -2147483648 gives
  // 2147483748, which counts as out of reach.
  std::int64_t rel_x = std::int64_t{x} - origin_x, rel_y = std::int64_t{y} - origin_y;
  if (rel_x < INT32_MIN || rel_x > INT32_MAX || rel_y < INT32_MIN || rel_y > INT32_MAX) return painted();
  if (!cursor_in_reach(static_cast<std::int32_t>(rel_x), static_cast<std::int32_t>(rel_y), image.width, image.height))
    return painted();
  if (stale_) {
    XFixesCursorImage* raw = XFixesGetCursorImage(dpy_);
    // stale_ stays set on failure, so the next paint in reach tries again.
    if (!raw) return painted();
    XPtr<XFixesCursorImage> owner(raw);
    image_.width = raw->width;
    image_.height = raw->height;
    image_.hot_x = raw->xhot;
    image_.hot_y = raw->yhot;
    std::size_t n = static_cast<std::size_t>(raw->width) * raw->height;
    image_.argb.resize(n);
    // The pixels are longs (64 bits here); the ARGB value is in the low 32.
    for (std::size_t i = 0; i < n; ++i) image_.argb[i] = static_cast<std::uint32_t>(raw->pixels[i] & 0xffffffffu);
    stale_ = false;
    // A new number makes the mark differ even when the cursor has not moved.
    ++shape_;
  }
  const auto rx = static_cast<std::int32_t>(rel_x), ry = static_cast<std::int32_t>(rel_y);
  const auto box = cursor_box(rx, ry, image.width, image.height, image_);
  if (!box) return painted();
  // Must come before painting, or erase() would put cursor pixels back.
  underlay_.save(image.pixels, image.stride, *box);
  paint_cursor(image.pixels, image.stride, image.width, image.height, rx, ry, image_);
  mark = Mark{rx, ry, shape_};
  return painted();
}

}  // namespace tavrino::capture::x11
