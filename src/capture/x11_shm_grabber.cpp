// The fast engine: one MIT-SHM image of the monitor, re-read only when the root was damaged.
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "capture/screen.hpp"
#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

std::unique_ptr<FastEngine> FastEngine::open(Display* dpy, int px, int py) {
  if (!dpy) return nullptr;
  XErrorTrap trap(dpy);
  int damage_event = 0, damage_error = 0, randr_event = 0, randr_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) return nullptr;
  if (!XRRQueryExtension(dpy, &randr_event, &randr_error)) return nullptr;

  int screen = DefaultScreen(dpy);
  auto [root_w, root_h] = root_size(dpy);
  for (const MonitorInfo& m : list_monitors(dpy)) {
    if (px < m.x || px >= m.x + m.width || py < m.y || py >= m.y + m.height) continue;
    // Only the part of the monitor inside the root can be read.
    int left = std::max(m.x, 0), top = std::max(m.y, 0);
    int right = std::min(m.x + m.width, root_w), bottom = std::min(m.y + m.height, root_h);
    if (right <= left || bottom <= top) return nullptr;
    auto engine = std::make_unique<FastEngine>(Key{});
    engine->dpy_ = dpy;
    engine->root_ = DefaultRootWindow(dpy);
    engine->left_ = left;
    engine->top_ = top;
    engine->width_ = right - left;
    engine->height_ = bottom - top;
    auto image =
        ShmImage::create(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), engine->width_, engine->height_);
    if (!image || !is_frame_layout((*image)->view())) return nullptr;
    engine->image_ = std::move(*image);
    engine->damage_ = XDamageCreate(dpy, engine->root_, XDamageReportNonEmpty);
    engine->damage_event_ = damage_event + XDamageNotify;
    engine->randr_event_ = randr_event;
    XRRSelectInput(dpy, engine->root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    if (!trap.sync() || !engine->damage_) return nullptr;
    return engine;
  }
  return nullptr;
}

FastEngine::~FastEngine() {
  if (damage_) {
    XErrorTrap trap(dpy_);
    XDamageDestroy(dpy_, damage_);
    trap.sync();
  }
}

void FastEngine::handle_event(const XEvent& event) {
  if (event.type == damage_event_) {
    if (reinterpret_cast<const XDamageNotifyEvent&>(event).damage == damage_) damaged_ = true;
  } else if (event.type == randr_event_ + RRScreenChangeNotify || event.type == randr_event_ + RRNotify) {
    lost_ = true;
  }
}

FastEngine::Outcome FastEngine::refresh() {
  if (lost_) return Outcome::AccessLost;
  if (!damaged_) return Outcome::Ok;  // nothing changed: the image is still right
  XErrorTrap trap(dpy_);
  // Cleared before reading, so that a change after this point is reported for the next frame.
  XDamageSubtract(dpy_, damage_, None, None);
  bool ok = image_->get(root_, left_, top_) && !trap.failed();
  if (!ok) return Outcome::Failed;
  damaged_ = false;
  return Outcome::Ok;
}

MonitorImage FastEngine::monitor() const {
  const XImage* v = image_->view();
  return MonitorImage{reinterpret_cast<const std::uint8_t*>(v->data),
                      static_cast<std::size_t>(v->bytes_per_line),
                      left_,
                      top_,
                      width_,
                      height_};
}

}  // namespace tavrino::capture::x11
