/*
 * Keeps the Xlib side of a capture orderly: it collects X errors per connection, opens and closes
 * connections, reads drawables into shared memory and converts pixels to the frame's byte order.
 * One process-wide error handler serves all traps, finding the right one through a mutex-guarded
 * list. A connection holds a trap of its own beneath shorter-lived ones, such as those placed
 * around the shared-memory attach and detach. Shared images are set up in a fixed order (header,
 * segment, local attach, server attach) and released by their destructor from any stage of it.
 */
#include "capture/x11_resources.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tavrino::capture::x11 {

namespace {

// Guards both the trap list and outer_handler, since connections on different threads share the
// one handler.
std::mutex trap_mutex;
// Not owned: each trap adds itself on construction and removes itself on destruction.
std::vector<XErrorTrap*> traps;  // newest last
XErrorHandler outer_handler = nullptr;

}  // namespace

// Xlib calls this for errors on every connection in the process. The search runs from the newest
// trap backwards, so an inner trap takes the error and an outer one on the same connection stays
// clear.
int XErrorTrap::handle_error(Display* dpy, XErrorEvent* event) {
  XErrorHandler outer = nullptr;
  {
    std::lock_guard lock(trap_mutex);
    for (auto it = traps.rbegin(); it != traps.rend(); ++it) {
      if ((*it)->dpy_ != dpy) continue;
      // Only the first error is kept, as later ones are often its consequences. A code of 0 is
      // stored as BadImplementation, because failed() reads 0 as no error.
      if ((*it)->error_code_ == 0) (*it)->error_code_ = event->error_code ? event->error_code : BadImplementation;
      return 0;
    }
    outer = outer_handler;
  }
  // Called with the mutex released, so an outer handler that creates a trap itself does not
  // deadlock.
  return outer ? outer(dpy, event) : 0;
}

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy) {
  // Installed once, in front of whatever was there (the toolkit's handler, which must already be
  // in place); installing again could make two chaining handlers call each other.
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(&XErrorTrap::handle_error);
    std::lock_guard lock(trap_mutex);
    // Storing our own handler here would make handle_error call itself without end.
    if (previous != &XErrorTrap::handle_error) outer_handler = previous;
  });
  std::lock_guard lock(trap_mutex);
  traps.push_back(this);
}

// Does not sync: errors of requests still in flight go to the next older trap on the connection,
// or to the outer handler. Call sync() first if they matter.
XErrorTrap::~XErrorTrap() {
  std::lock_guard lock(trap_mutex);
  traps.erase(std::remove(traps.begin(), traps.end(), this), traps.end());
}

bool XErrorTrap::sync() {
  if (dpy_) XSync(dpy_, False);
  return !failed();
}

std::pair<int, int> root_size(Display* dpy) {
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  // Asks the server, at the cost of a round trip; the cached size serves only when that fails.
  if (XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &w, &h, &border, &depth))
    return {static_cast<int>(w), static_cast<int>(h)};
  return {DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
}

Connection::Connection(const char* display_name) : dpy_(XOpenDisplay(display_name)) {
  if (!dpy_) return;
  // The oldest trap on this connection, so it catches whatever nested traps do not.
  quiet_ = std::make_unique<XErrorTrap>(dpy_);
  // A lost server must not end the process from a worker's connection (Xlib's default): the
  // requests on it fail from then on, and the owner winds down and finishes its file.
  XSetIOErrorExitHandler(dpy_, [](Display*, void*) {}, nullptr);
}

Connection::~Connection() {
  // Closing flushes what is still queued; its errors land in the quiet trap.
  if (dpy_) XCloseDisplay(dpy_);
  // Must follow XCloseDisplay, which can still deliver errors.
  quiet_.reset();
}

std::expected<std::unique_ptr<ShmImage>, std::string> ShmImage::create(Display* dpy, Visual* visual, int depth,
                                                                       int width, int height) {
  if (!XShmQueryExtension(dpy)) return std::unexpected("no MIT-SHM");
  auto img = std::make_unique<ShmImage>(Key{});
  img->dpy_ = dpy;
  img->visual_ = visual;
  img->depth_ = depth;
  img->width_ = std::max(width, 1);
  img->height_ = std::max(height, 1);
  // Both markers mean "nothing to release", so the destructor is correct after any early return.
  img->info_.shmid = -1;
  img->info_.shmaddr = reinterpret_cast<char*>(-1);
  img->view_.reset(XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &img->info_,
                                   static_cast<unsigned>(img->width_), static_cast<unsigned>(img->height_)));
  if (!img->view_) return std::unexpected("XShmCreateImage failed");
  // Sized from bytes_per_line, which includes any row padding Xlib chose.
  std::size_t bytes = static_cast<std::size_t>(img->view_->bytes_per_line) * static_cast<std::size_t>(img->height_);
  img->info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (img->info_.shmid < 0) return std::unexpected(std::string("shmget failed: ") + std::strerror(errno));
  img->info_.shmaddr = static_cast<char*>(shmat(img->info_.shmid, nullptr, 0));
  if (img->info_.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(img->info_.shmid, IPC_RMID, nullptr);
    img->info_.shmid = -1;
    return std::unexpected(std::string("shmat failed: ") + std::strerror(errno));
  }
  img->view_->data = img->info_.shmaddr;
  img->info_.readOnly = False;
  XErrorTrap trap(dpy);
  // XShmAttach only queues the request; a refusal by the server, for example a remote one, shows
  // up as an X error after the sync.
  bool ok = XShmAttach(dpy, &img->info_) && trap.sync();
  // Must come after the sync, when the server has attached or refused. The marked segment lives on
  // until its last user detaches.
  shmctl(img->info_.shmid, IPC_RMID, nullptr);
  if (!ok) return std::unexpected("XShmAttach failed");
  img->attached_ = true;
  return img;
}

ShmImage::~ShmImage() {
  if (attached_) {
    XErrorTrap trap(dpy_);
    XShmDetach(dpy_, &info_);
    trap.sync();  // the server lets go of the segment before we do
  }
  view_.reset();  // frees the header only; the pixels are the segment's
  if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
  if (info_.shmid >= 0 && !attached_) shmctl(info_.shmid, IPC_RMID, nullptr);
}

bool ShmImage::get(Drawable drawable, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0 || width > width_ || height > height_) return false;
  // Another size needs a new header over the same memory, as the stride follows the width: at 32
  // bits per pixel, a 100-wide read has rows 400 bytes apart even in an 800-wide segment. Pointers
  // obtained from view() before this are then dangling.
  if (view_->width != width || view_->height != height) {
    XImage* v = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, info_.shmaddr, &info_,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!v) return false;
    view_.reset(v);
  }
  bool ok = XShmGetImage(dpy_, drawable, view_.get(), x, y, AllPlanes) != 0;
  // After the read, because XShmGetImage overwrites the masks with those of its reply.
  adopt_masks(view_.get(), visual_);
  return ok;
}

void adopt_masks(XImage* image, const Visual* visual) {
  if (!image || !visual) return;
  image->red_mask = visual->red_mask;
  image->green_mask = visual->green_mask;
  image->blue_mask = visual->blue_mask;
}

bool is_frame_layout(const XImage* image) {
  // With these masks and LSBFirst, pixel 0x00112233 lies in memory as 33 22 11 00: blue, green,
  // red, unused.
  return image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff;
}

namespace {

// Shift and width of a colour mask, for images in other layouts.
struct Channel {
  int shift = 0, bits = 0;
  explicit Channel(unsigned long mask) {
    // A zero mask would keep the loop below running forever; bits stays 0 and value() returns 0.
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  std::uint8_t value(unsigned long pixel) const {
    if (bits == 0) return 0;
    unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
    // Scales to 0..255. Mask 0xf800 gives shift 11 and 5 bits, so 31 becomes 255 and 16 becomes 16
    // * 255 / 31 = 131. A 10-bit channel drops its low 2 bits: 1023 >> 2 = 255.
    return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1ul << bits) - 1));
  }
};

}  // namespace

// Nothing is clipped here, so callers clip first, as SlowEngine::grab does. The fourth byte of a
// pixel is copied as it is on the direct path and zeroed on the converting one, so it carries no
// meaning.
void copy_image_to_frame(const XImage* image, int src_x, int src_y, int w, int h, std::uint8_t* frame,
                         std::size_t frame_stride, int dst_x, int dst_y) {
  if (!image || w <= 0 || h <= 0) return;
  if (is_frame_layout(image)) {
    // Row by row, since the two strides may differ.
    for (int row = 0; row < h; ++row)
      std::memcpy(frame + static_cast<std::size_t>(dst_y + row) * frame_stride + static_cast<std::size_t>(dst_x) * 4,
                  image->data +
                      static_cast<std::size_t>(src_y + row) * static_cast<std::size_t>(image->bytes_per_line) +
                      static_cast<std::size_t>(src_x) * 4,
                  static_cast<std::size_t>(w) * 4);
    return;
  }
  Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
  XImage* img = const_cast<XImage*>(image);  // XGetPixel takes a non-const image
  for (int row = 0; row < h; ++row) {
    std::uint8_t* d =
        frame + static_cast<std::size_t>(dst_y + row) * frame_stride + static_cast<std::size_t>(dst_x) * 4;
    for (int col = 0; col < w; ++col, d += 4) {
      unsigned long p = XGetPixel(img, src_x + col, src_y + row);
      d[0] = b.value(p);
      d[1] = g.value(p);
      d[2] = r.value(p);
      d[3] = 0;
    }
  }
}

// Climbs parent by parent, one round trip each. Returns 0 for the root itself, for 0, and when a
// query fails, for instance because the window has gone; that X error goes to the caller's trap.
Window toplevel_of(Display* dpy, Window window) {
  Window root = DefaultRootWindow(dpy);
  Window current = window;
  // The limit ends the climb even if windows are reparented between queries.
  for (int depth = 0; depth < 64 && current && current != root; ++depth) {
    Window r = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, current, &r, &parent, &kids, &n)) return 0;
    // Xlib allocates the child list even though only the parent is wanted.
    if (kids) XFree(kids);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return current == root ? 0 : current;
}

// False makes the server create the atom if the name is new, so an unknown name still yields a
// usable atom.
Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

}  // namespace tavrino::capture::x11
