#pragma once
// Small owners for the X objects the grabbers hold, and an error trap that keeps Xlib's default
// handler (which exits the process) away from our requests.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tavrino::capture::x11 {

// The root window's size now. DisplayWidth/DisplayHeight keep the size of when the connection
// opened (nothing here feeds RandR changes back into Xlib), so a resized screen needs this.
std::pair<int, int> root_size(Display* dpy);

// Records the X errors of one connection while alive. Traps nest (the newest one on a
// connection gets its errors); errors on connections without a trap go to the handler that was
// installed before ours. Errors arrive asynchronously: call sync() (or any request with a
// reply) before reading failed().
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  bool failed() const { return error_code_ != 0; }
  int error_code() const { return error_code_; }
  void clear() { error_code_ = 0; }
  // A round trip, so that the errors of everything sent so far have arrived; true when none did.
  bool sync();

 private:
  static int handle_error(Display* dpy, XErrorEvent* event);
  Display* dpy_;
  int error_code_ = 0;
};

// A connection of our own; errors on it never reach another handler, even outside a trap, and
// losing the server fails its requests instead of ending the process.
class Connection {
 public:
  explicit Connection(const char* display_name);  // nullptr: DISPLAY
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return dpy_; }
  explicit operator bool() const { return dpy_ != nullptr; }

 private:
  Display* dpy_ = nullptr;
  std::unique_ptr<XErrorTrap> quiet_;
};

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct ImageDestroyer {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// A server resource (pixmap, picture, damage) freed with `Free` on its connection.
template <auto Free>
class ServerResource {
 public:
  ServerResource() = default;
  ServerResource(Display* dpy, XID id) : dpy_(dpy), id_(id) {}
  ~ServerResource() { reset(); }
  ServerResource(ServerResource&& o) noexcept : dpy_(o.dpy_), id_(o.id_) { o.id_ = 0; }
  ServerResource& operator=(ServerResource&& o) noexcept {
    if (this != &o) {
      reset();
      dpy_ = o.dpy_;
      id_ = o.id_;
      o.id_ = 0;
    }
    return *this;
  }
  XID get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) Free(dpy_, id_);
    id_ = 0;
  }

 private:
  Display* dpy_ = nullptr;
  XID id_ = 0;
};

using PixmapHandle = ServerResource<&XFreePixmap>;

// A System V shared-memory image attached to the server. The segment is marked for removal
// as soon as both sides have attached it, so it cannot outlive the process.
class ShmImage {
 public:
  static std::expected<std::unique_ptr<ShmImage>, std::string> create(Display* dpy, Visual* visual, int depth,
                                                                      int width, int height);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Reads (x, y, width, height) of the drawable into the segment, packed at the image's stride
  // for that width. width and height must not exceed the capacity.
  bool get(Drawable drawable, int x, int y, int width, int height);
  bool get(Drawable drawable, int x, int y) { return get(drawable, x, y, width_, height_); }
  // The image of the last get() (its width, height and bytes_per_line).
  const XImage* view() const { return view_.get(); }
  // The segment itself, which is ours to write between reads.
  std::uint8_t* pixels() const { return reinterpret_cast<std::uint8_t*>(info_.shmaddr); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Key {};

 public:
  explicit ShmImage(Key) {}

 private:
  Display* dpy_ = nullptr;
  Visual* visual_ = nullptr;
  int depth_ = 0, width_ = 0, height_ = 0;
  XShmSegmentInfo info_{};
  bool attached_ = false;
  ImagePtr view_;
};

// A read from a pixmap comes back without colour masks (a pixmap has no visual): take them
// from the visual the pixmap's contents belong to.
void adopt_masks(XImage* image, const Visual* visual);

// Whether an image's pixels are already in frame order (32 bits, blue first).
bool is_frame_layout(const XImage* image);

// Copies (src_x, src_y, w, h) of the image into the frame (rows `frame_stride` bytes apart) at
// (dst_x, dst_y); converts through the image's colour masks when its layout differs. The
// rectangle must fit both.
void copy_image_to_frame(const XImage* image, int src_x, int src_y, int w, int h, std::uint8_t* frame,
                         std::size_t frame_stride, int dst_x, int dst_y);

// The child of the root that holds `window` (the window manager's frame, or the window itself).
Window toplevel_of(Display* dpy, Window window);

Atom atom(Display* dpy, const char* name);

}  // namespace tavrino::capture::x11
