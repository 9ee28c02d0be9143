// Capture exclusion. The marked windows are cached and re-read only when the set of top-level
// windows changes (root SubstructureNotify: map, unmap, create, destroy, reparent) or a mark
// changes (PropertyNotify on the top-levels and their clients); moves just update the cache.
// A frame where nothing marked overlaps the area costs nothing more than the plain grab.
//
// When something does overlap, the root's children are redirected (automatic: the screen looks
// the same) from then on for the grabber's life, since each redirect or unredirect makes every
// window repaint. The overlapped box is then rebuilt from the root's background (RootBackground)
// and the unmarked windows' pixmaps, bottom to top, and read back into the frame.
#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

namespace {

constexpr const char* kMarkName = "_TAVRINO_EXCLUDE_FROM_CAPTURE";

bool has_property(Display* dpy, Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(dpy, w, name, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

std::optional<ScreenRect> intersect(const ScreenRect& a, const ScreenRect& b) {
  std::int64_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  std::int64_t r = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  std::int64_t bo = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (r <= l || bo <= t) return std::nullopt;
  return ScreenRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r - l),
                    static_cast<std::int32_t>(bo - t)};
}

ScreenRect unite(const ScreenRect& a, const ScreenRect& b) {
  std::int32_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  std::int32_t r = std::max(a.x + a.width, b.x + b.width), bo = std::max(a.y + a.height, b.y + b.height);
  return ScreenRect{l, t, r - l, bo - t};
}

}  // namespace

Exclusion::Exclusion(Display* dpy)
    : dpy_(dpy),
      root_(DefaultRootWindow(dpy)),
      mark_(atom(dpy, kMarkName)),
      client_list_(atom(dpy, "_NET_CLIENT_LIST")),
      background_(dpy) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  render_ = XRenderQueryExtension(dpy_, &event_base, &error_base) &&
            XCompositeQueryExtension(dpy_, &event_base, &error_base) && XCompositeQueryVersion(dpy_, &major, &minor) &&
            (major > 0 || minor >= 2);
  int damage_error = 0;
  if (XDamageQueryExtension(dpy_, &damage_event_, &damage_error)) damage_event_ += XDamageNotify;
  else damage_event_ = 0;
  XSelectInput(dpy_, root_, SubstructureNotifyMask | PropertyChangeMask);
  Window r = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  XErrorTrap trap(dpy_);
  if (XQueryTree(dpy_, root_, &r, &parent, &kids, &n) && kids)
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a{};
      const bool mapped = XGetWindowAttributes(dpy_, kids[i], &a) && a.map_state != IsUnmapped;
      track_drawing(kids[i], !fresh_overlay_of_ours(kids[i]), mapped);
    }
  if (kids) XFree(kids);
  trap.sync();  // a window gone meanwhile
}

Exclusion::~Exclusion() {
  XErrorTrap trap(dpy_);
  if (canvas_picture_) XRenderFreePicture(dpy_, canvas_picture_);
  canvas_.reset();
  drawn_.clear();
  if (redirected_) XCompositeUnredirectSubwindows(dpy_, root_, CompositeRedirectAutomatic);
  XSelectInput(dpy_, root_, NoEventMask);
  trap.sync();
}

void Exclusion::watch(Window w) { XSelectInput(dpy_, w, PropertyChangeMask); }

void Exclusion::handle_event(const XEvent& event) {
  switch (event.type) {
    case CreateNotify:
      if (event.xcreatewindow.parent == root_) {
        watch(event.xcreatewindow.window);
        // Mapped already, it may have been drawn before we could tell. An overlay with alpha is
        // drawn once and then rarely again, and its copy would show: left out until it draws.
        // An opaque window counts as drawn.
        XWindowAttributes a{};
        XErrorTrap trap(dpy_);
        const bool mapped = XGetWindowAttributes(dpy_, event.xcreatewindow.window, &a) && a.map_state != IsUnmapped;
        track_drawing(event.xcreatewindow.window, trap.failed() || (mapped && a.depth != 32), mapped);
      }
      break;
    case MapNotify:
      if (auto it = drawn_.find(event.xmap.window); it != drawn_.end()) {
        it->second.drawn = false;
        it->second.mapped = true;
      }
      stale_ = pending_ = true;
      break;
    case UnmapNotify:
      if (auto it = drawn_.find(event.xunmap.window); it != drawn_.end()) it->second.mapped = false;
      stale_ = pending_ = true;
      break;
    case DestroyNotify:
      if (event.xdestroywindow.event == root_) drawn_.erase(event.xdestroywindow.window);
      stale_ = pending_ = true;
      break;
    case ReparentNotify:
    case GravityNotify:
      stale_ = pending_ = true;
      break;
    case ConfigureNotify: {
      const XConfigureEvent& c = event.xconfigure;
      if (c.event != root_) break;
      for (Marked& m : marked_) {
        if (m.top != c.window) continue;
        m.x = c.x;
        m.y = c.y;
        m.width = c.width + 2 * c.border_width;
        m.height = c.height + 2 * c.border_width;
        pending_ = true;
      }
      break;
    }
    case PropertyNotify:
      if (event.xproperty.atom == mark_ || (event.xproperty.window == root_ && event.xproperty.atom == client_list_))
        stale_ = pending_ = true;
      else if (background_.handle_event(event))
        pending_ = true;
      break;
    default:
      if (damage_event_ && event.type == damage_event_) {
        const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
        auto it = drawn_.find(d.drawable);
        if (it == drawn_.end() || it->second.damage.get() != d.damage) break;
        if (!it->second.drawn) pending_ = true;
        it->second.drawn = true;
        XDamageSubtract(dpy_, d.damage, None, None);  // reports the next drawing again
      }
      break;
  }
}

// A window mapped while we watch holds, until its client first draws it, only the server's
// copy of what lay beneath it at the map (our excluded windows included): left out until then,
// as compositing managers leave it out. Every top-level is watched from our start (those there
// then count as drawn), so that a window made earlier and mapped later is caught too.
// Our own overlays with alpha, made for the recording that is starting, may be mapped before
// we watch and not yet drawn; once drawn they are transparent but where they paint, so leaving
// them out until they draw again loses nothing. Another program's window counts as drawn.
bool Exclusion::fresh_overlay_of_ours(Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable || a.depth != 32) return false;
  if (has_property(dpy_, w, mark_)) return false;
  char* name = nullptr;
  if (!XFetchName(dpy_, w, &name) || !name) return false;
  XPtr<char> owner(name);
  return std::string_view(name).starts_with("Tavrino");
}

void Exclusion::track_drawing(Window w, bool drawn, bool mapped) {
  if (!damage_event_) return;
  XErrorTrap trap(dpy_);
  DamageHandle damage(dpy_, XDamageCreate(dpy_, w, XDamageReportNonEmpty));
  if (damage) drawn_.insert_or_assign(w, Drawn{std::move(damage), drawn, mapped});
}

void Exclusion::rescan() {
  stale_ = false;
  marked_.clear();
  XErrorTrap trap(dpy_);
  scratch_.clear();
  Window r = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> tops;
  if (XQueryTree(dpy_, root_, &r, &parent, &kids, &n) && kids) tops.assign(kids, kids + n);
  if (kids) XFree(kids);
  for (Window w : tops) {
    watch(w);  // before reading, so that a later mark is reported
    if (has_property(dpy_, w, mark_)) scratch_.push_back(w);
  }
  // With a window manager the mark sits on the client inside the frame.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, root_, client_list_, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* clients = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      watch(clients[i]);
      if (!has_property(dpy_, clients[i], mark_)) continue;
      if (Window top = toplevel_of(dpy_, clients[i])) scratch_.push_back(top);
    }
  }
  if (data) XFree(data);
  std::sort(scratch_.begin(), scratch_.end());
  scratch_.erase(std::unique(scratch_.begin(), scratch_.end()), scratch_.end());
  for (Window w : scratch_) {
    XWindowAttributes a{};
    trap.clear();
    if (!XGetWindowAttributes(dpy_, w, &a) || trap.failed() || a.map_state != IsViewable) continue;
    marked_.push_back(Marked{w, a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width});
  }
}

bool Exclusion::apply(const Image& image, const AreaTarget& target) {
  pending_ = false;
  if (stale_) rescan();
  if (marked_.empty()) return false;
  ScreenRect area{target.x, target.y, static_cast<std::int32_t>(target.width),
                  static_cast<std::int32_t>(target.height)};
  auto covered = [&]() -> std::optional<ScreenRect> {
    std::optional<ScreenRect> box;
    for (const Marked& m : marked_) {
      if (auto part = intersect(ScreenRect{m.x, m.y, m.width, m.height}, area)) box = box ? unite(*box, *part) : *part;
    }
    return box;
  };
  auto box = covered();
  if (!box) return false;
  if (render_ && compose(*box, target, image)) return true;
  // A window changed under us: read the marks again and retry once; never show a marked window.
  rescan();
  box = covered();
  if (!box) return true;
  if (!render_ || !compose(*box, target, image)) fill_black(*box, target, image);
  return true;
}

bool Exclusion::compose(const ScreenRect& box, const AreaTarget& target, const Image& image) {
  XErrorTrap trap(dpy_);
  int screen = DefaultScreen(dpy_);
  Visual* visual = DefaultVisual(dpy_, screen);
  int depth = DefaultDepth(dpy_, screen);
  XRenderPictFormat* canvas_format = XRenderFindVisualFormat(dpy_, visual);
  if (!canvas_format) return false;
  if (!redirected_) {
    XCompositeRedirectSubwindows(dpy_, root_, CompositeRedirectAutomatic);
    redirected_ = true;
  }
  if (!canvas_) {
    canvas_ = PixmapHandle(dpy_, XCreatePixmap(dpy_, root_, target.width, target.height, static_cast<unsigned>(depth)));
    canvas_picture_ = XRenderCreatePicture(dpy_, canvas_.get(), canvas_format, 0, nullptr);
    if (auto shm =
            ShmImage::create(dpy_, visual, depth, static_cast<int>(target.width), static_cast<int>(target.height)))
      readback_ = std::move(*shm);
  }
  int dx = box.x - target.x, dy = box.y - target.y;
  unsigned bw = static_cast<unsigned>(box.width), bh = static_cast<unsigned>(box.height);
  if (!background_.paint(canvas_picture_, canvas_format, box, dx, dy)) {
    XRenderColor black{0, 0, 0, 0xffff};
    XRenderFillRectangle(dpy_, PictOpSrc, canvas_picture_, &black, dx, dy, bw, bh);
  }

  Window r = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy_, root_, &r, &parent, &kids, &n)) return false;
  XPtr<Window> owner(kids);
  for (unsigned int i = 0; i < n; ++i) {  // bottom to top
    Window w = kids[i];
    if (w == background_.helper() ||
        std::any_of(marked_.begin(), marked_.end(), [&](const Marked& m) { return m.top == w; }))
      continue;
    // Unknown here, or unmapped as far as we know: made or mapped since the events were last
    // read, so not drawn yet either.
    if (auto it = drawn_.find(w);
        damage_event_ && (it == drawn_.end() || !it->second.drawn || !it->second.mapped))
      continue;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
    auto part = intersect(ScreenRect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width}, box);
    if (!part) continue;
    XRenderPictFormat* format = XRenderFindVisualFormat(dpy_, a.visual);
    if (!format) continue;
    PixmapHandle pixmap(dpy_, XCompositeNameWindowPixmap(dpy_, w));
    XID picture = XRenderCreatePicture(dpy_, pixmap.get(), format, 0, nullptr);
    int op = format->type == PictTypeDirect && format->direct.alphaMask ? PictOpOver : PictOpSrc;
    // Only the window's shape reaches the screen. A shaped overlay's pixmap holds more than that
    // (a window redirected after it was painted starts with a copy of what lay beneath it), so
    // the canvas is clipped to the shape for this window (a source's clip is not honoured).
    XserverRegion shape = XFixesCreateRegionFromWindow(dpy_, w, WindowRegionBounding);
    XFixesSetPictureClipRegion(dpy_, canvas_picture_, a.x + a.border_width - target.x, a.y + a.border_width - target.y,
                               shape);
    XRenderComposite(dpy_, op, picture, None, canvas_picture_, part->x - a.x, part->y - a.y, 0, 0, part->x - target.x,
                     part->y - target.y, static_cast<unsigned>(part->width), static_cast<unsigned>(part->height));
    XFixesSetPictureClipRegion(dpy_, canvas_picture_, 0, 0, None);
    XFixesDestroyRegion(dpy_, shape);
    XRenderFreePicture(dpy_, picture);
  }

  bool read = false;
  if (readback_ && readback_->get(canvas_.get(), dx, dy, box.width, box.height)) {
    copy_image_to_frame(readback_->view(), 0, 0, box.width, box.height, image.pixels, image.stride, dx, dy);
    read = true;
  } else {
    ImagePtr got(XGetImage(dpy_, canvas_.get(), dx, dy, bw, bh, AllPlanes, ZPixmap));
    if (got) {
      adopt_masks(got.get(), visual);
      copy_image_to_frame(got.get(), 0, 0, box.width, box.height, image.pixels, image.stride, dx, dy);
      read = true;
    }
  }
  // The read-back reply came after any error of the requests above.
  return read && !trap.failed();
}

void Exclusion::fill_black(const ScreenRect& box, const AreaTarget& target, const Image& image) {
  for (int row = 0; row < box.height; ++row)
    std::memset(image.at(box.x - target.x, box.y - target.y + row), 0, static_cast<std::size_t>(box.width) * 4);
}

}  // namespace tavrino::capture::x11

namespace tavrino::capture {

void exclude_from_capture(Display* dpy, std::uint64_t window) {
  if (!dpy || !window) return;
  x11::XErrorTrap trap(dpy);
  unsigned long one = 1;
  XChangeProperty(dpy, window, x11::atom(dpy, x11::kMarkName), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&one), 1);
  trap.sync();
}

}  // namespace tavrino::capture
