// The root's background for the exclusion's canvas: a published pixmap when a desktop set one,
// else what the server paints as the root's background, read through a ParentRelative helper.
#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

RootBackground::RootBackground(Display* dpy)
    : dpy_(dpy),
      root_(DefaultRootWindow(dpy)),
      xrootpmap_(atom(dpy, "_XROOTPMAP_ID")),
      esetroot_(atom(dpy, "ESETROOT_PMAP_ID")) {}

RootBackground::~RootBackground() {
  XErrorTrap trap(dpy_);
  helper_picture_.reset();
  helper_pixmap_.reset();
  helper_.reset();
  published_.reset();
  trap.sync();
}

bool RootBackground::handle_event(const XEvent& event) {
  if (event.type != PropertyNotify || event.xproperty.window != root_) return false;
  if (event.xproperty.atom != xrootpmap_ && event.xproperty.atom != esetroot_) return false;
  stale_ = true;
  return true;
}

// The first of the two properties that names a live pixmap of the root's depth.
XID RootBackground::published(XRenderPictFormat* format) {
  if (!stale_) return published_.get();
  stale_ = false;
  published_.reset();
  const int depth = DefaultDepth(dpy_, DefaultScreen(dpy_));
  for (Atom name : {xrootpmap_, esetroot_}) {
    Atom type = None;
    int fmt = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap p = None;
    if (XGetWindowProperty(dpy_, root_, name, 0, 1, False, XA_PIXMAP, &type, &fmt, &count, &after, &data) ==
            Success &&
        data && fmt == 32 && count == 1)
      p = static_cast<Pixmap>(*reinterpret_cast<const unsigned long*>(data));
    if (data) XFree(data);
    if (p == None) continue;
    Window groot = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, gb = 0, gd = 0;
    XErrorTrap check(dpy_);
    if (!XGetGeometry(dpy_, p, &groot, &gx, &gy, &gw, &gh, &gb, &gd) || check.failed() ||
        static_cast<int>(gd) != depth)
      continue;
    XRenderPictureAttributes pa{};
    pa.repeat = RepeatNormal;  // a tile smaller than the screen
    published_ = ServerResource<&XRenderFreePicture>(dpy_, XRenderCreatePicture(dpy_, p, format, CPRepeat, &pa));
    if (check.sync()) return published_.get();
    published_ = {};  // freed meanwhile: try the next
  }
  return 0;
}

// The helper's pixmap, at the root's size; made on first use and again after a resize.
XID RootBackground::helper_picture(XRenderPictFormat* format) {
  const auto [root_w, root_h] = root_size(dpy_);
  if (root_w <= 0 || root_h <= 0 || root_h > kHelperRow) return 0;
  if (helper_ && helper_w_ == root_w && helper_h_ == root_h) return helper_picture_.get();
  helper_picture_.reset();
  helper_pixmap_.reset();
  helper_.reset();
  XErrorTrap trap(dpy_);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = ParentRelative;
  helper_ = ServerResource<&XDestroyWindow>(
      dpy_, XCreateWindow(dpy_, root_, 0, -kHelperRow, static_cast<unsigned>(root_w), static_cast<unsigned>(root_h), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a));
  XMapWindow(dpy_, helper_.get());
  helper_pixmap_ = PixmapHandle(dpy_, XCompositeNameWindowPixmap(dpy_, helper_.get()));
  XRenderPictureAttributes pa{};
  pa.repeat = RepeatNormal;  // a box past the root's edge
  helper_picture_ = ServerResource<&XRenderFreePicture>(
      dpy_, XRenderCreatePicture(dpy_, helper_pixmap_.get(), format, CPRepeat, &pa));
  if (!trap.sync()) {
    helper_picture_ = {};
    helper_pixmap_ = {};
    helper_ = {};
    return 0;
  }
  helper_w_ = root_w;
  helper_h_ = root_h;
  return helper_picture_.get();
}

bool RootBackground::paint(XID picture, XRenderPictFormat* format, const ScreenRect& box, int dx, int dy) {
  const unsigned bw = static_cast<unsigned>(box.width), bh = static_cast<unsigned>(box.height);
  if (XID p = published(format)) {
    XRenderComposite(dpy_, PictOpSrc, p, None, picture, box.x, box.y, 0, 0, dx, dy, bw, bh);
    return true;
  }
  XID p = helper_picture(format);
  if (!p) return false;
  // Painted again each time: a new background (xsetroot) tells no one.
  XClearArea(dpy_, helper_.get(), box.x, box.y, bw, bh, False);
  XRenderComposite(dpy_, PictOpSrc, p, None, picture, box.x, box.y, 0, 0, dx, dy, bw, bh);
  return true;
}

}  // namespace tavrino::capture::x11
