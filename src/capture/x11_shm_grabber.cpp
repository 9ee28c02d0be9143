// The fast engine: the part of the area on the root, read with MIT-SHM into the grabber's
// shared image, and only after XDamage reported a change inside the area. The damage object
// reports raw rectangles (nothing accumulates on the server, nothing to subtract), so damage
// elsewhere on the desktop costs an event and no read.
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

std::unique_ptr<FastEngine> FastEngine::open(Display* dpy, const AreaTarget& area, ShmImage& image) {
  if (!dpy || !is_frame_layout(image.view()) || image.width() != static_cast<int>(area.width) ||
      image.height() != static_cast<int>(area.height))
    return nullptr;
  XErrorTrap trap(dpy);
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) return nullptr;
  auto engine = std::make_unique<FastEngine>(Key{});
  engine->dpy_ = dpy;
  engine->root_ = DefaultRootWindow(dpy);
  engine->area_ = area;
  engine->damage_event_ = damage_event + XDamageNotify;
  int randr_event = 0, randr_error = 0;
  if (XRRQueryExtension(dpy, &randr_event, &randr_error)) {
    engine->randr_event_ = randr_event;
    XRRSelectInput(dpy, engine->root_, RRScreenChangeNotifyMask);
  }
  engine->damage_ = XDamageCreate(dpy, engine->root_, XDamageReportRawRectangles);
  if (!engine->damage_ || !trap.sync() || !engine->clip_to_root()) return nullptr;
  return engine;
}

FastEngine::~FastEngine() {
  if (damage_) {
    XErrorTrap trap(dpy_);
    XDamageDestroy(dpy_, damage_);
    trap.sync();
  }
}

// Where the area meets the root now; a staging segment for the visible part when that is not
// the whole area (a shared-memory read is one packed rectangle, and the server refuses one that
// leaves the root).
bool FastEngine::clip_to_root() {
  const auto [root_w, root_h] = root_size(dpy_);
  clip_ = clip_area(area_.x, area_.y, area_.width, area_.height, root_w, root_h);
  if (!clip_ || clip_->whole) {
    staging_.reset();
    return true;
  }
  if (staging_ && staging_->width() == clip_->width && staging_->height() == clip_->height) return true;
  staging_.reset();
  int screen = DefaultScreen(dpy_);
  auto image = ShmImage::create(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), clip_->width,
                                clip_->height);
  if (!image || !is_frame_layout((*image)->view())) return false;
  staging_ = std::move(*image);
  return true;
}

void FastEngine::handle_event(const XEvent& event) {
  if (event.type == damage_event_) {
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
    if (d.damage != damage_ || !clip_) return;
    const XRectangle& r = d.area;  // root coordinates
    if (r.x < clip_->screen_x + clip_->width && r.x + r.width > clip_->screen_x &&
        r.y < clip_->screen_y + clip_->height && r.y + r.height > clip_->screen_y)
      damaged_ = true;
  } else if (randr_event_ >= 0 && event.type == randr_event_ + RRScreenChangeNotify) {
    resized_ = true;
  }
}

FastEngine::Outcome FastEngine::refresh(ShmImage& image) {
  if (resized_) {
    resized_ = false;
    damaged_ = true;
    if (!clip_to_root()) return Outcome::Failed;
  }
  if (!damaged_) return Outcome::Unchanged;  // the image is still right
  if (!clip_) {
    damaged_ = false;
    return Outcome::Unchanged;  // nothing of the area is on the screen: its pixels stay
  }
  XErrorTrap trap(dpy_);
  if (clip_->whole) {
    if (!image.get(root_, clip_->screen_x, clip_->screen_y) || trap.failed()) return Outcome::Failed;
  } else {
    if (!staging_ || !staging_->get(root_, clip_->screen_x, clip_->screen_y) || trap.failed()) return Outcome::Failed;
    const XImage* v = image.view();
    copy_pixels(staging_->pixels(), static_cast<std::size_t>(staging_->view()->bytes_per_line),
                image.pixels() + static_cast<std::size_t>(clip_->frame_y) * static_cast<std::size_t>(v->bytes_per_line) +
                    static_cast<std::size_t>(clip_->frame_x) * 4,
                static_cast<std::size_t>(v->bytes_per_line), clip_->width, clip_->height);
  }
  // Cleared only after a good read: damage that arrives meanwhile is in the queue for the next
  // grab, and a pixel drawn after the read is reported again.
  damaged_ = false;
  return Outcome::Read;
}

}  // namespace tavrino::capture::x11
