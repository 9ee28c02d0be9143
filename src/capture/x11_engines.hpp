#pragma once
// The grab engines behind open_grabber. Each works on the grabber's own connection, is fed the
// connection's events by its owner, and writes into the grabber's image.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "capture/area_copy.hpp"
#include "capture/cursor_paint.hpp"
#include "capture/grabber.hpp"
#include "capture/x11_resources.hpp"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>

namespace tavrino::capture::x11 {

// The grabber's image: frame layout, rows `stride` bytes apart; someone else owns the memory.
struct Image {
  std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0, height = 0;
  std::uint8_t* at(int x, int y) const {
    return pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  }
};

// MIT-SHM reads of the part of an area on the root, straight into the grabber's shared image
// (through a staging segment when the area reaches past the root), only after XDamage reported
// a change inside the area.
class FastEngine {
 public:
  enum class Outcome { Unchanged, Read, Failed };
  // Null when the server lacks DAMAGE or the image is not a frame-layout shared segment of the
  // area's size.
  static std::unique_ptr<FastEngine> open(Display* dpy, const AreaTarget& area, ShmImage& image);
  ~FastEngine();
  FastEngine(const FastEngine&) = delete;
  FastEngine& operator=(const FastEngine&) = delete;

  void handle_event(const XEvent& event);
  // Brings the image up to date; Unchanged (no request made) without damage in the area.
  Outcome refresh(ShmImage& image);

 private:
  struct Key {};

 public:
  explicit FastEngine(Key) {}

 private:
  bool clip_to_root();

  Display* dpy_ = nullptr;
  Window root_ = 0;
  AreaTarget area_;
  std::optional<AreaClip> clip_;
  std::unique_ptr<ShmImage> staging_;  // only while the area reaches past the root
  XID damage_ = 0;
  int damage_event_ = 0, randr_event_ = -1;
  bool damaged_ = true;  // the first refresh always reads
  bool resized_ = false;
};

// XGetImage of the part of the area on the root.
class SlowEngine {
 public:
  explicit SlowEngine(Display* dpy) : dpy_(dpy) {}
  std::expected<void, std::string> grab(const Image& image, const AreaTarget& target);

 private:
  Display* dpy_;
};

// The mouse cursor, fetched through XFixes only when its shape changes. It remembers the pixels
// under the box it painted last, for erase().
class CursorPainter {
 public:
  explicit CursorPainter(Display* dpy);
  void handle_event(const XEvent& event);
  // Reads where the pointer is now, for the next paint. It is a round trip, so the events the
  // server sent before it are in the queue when it returns: a grab needs no other sync. False
  // (nothing asked) without XFixes, when no cursor is ever painted.
  bool sample();
  // Puts back the pixels under the last painted box (before the image is read or reused).
  void erase(const Image& image);
  // Paints the cursor where sample() found it (or, when it was not called since the last
  // paint, where it is now), for a frame whose top-left is (origin_x, origin_y) on the desktop;
  // true when what it painted (place, shape, or whether anything) differs from the previous
  // paint.
  bool paint(const Image& image, int origin_x, int origin_y);

 private:
  struct Mark {
    std::int32_t rel_x = 0, rel_y = 0;
    std::uint64_t shape = 0;
    bool operator==(const Mark&) const = default;
  };
  Display* dpy_;
  bool available_ = false;
  int event_base_ = 0;
  bool stale_ = true;
  bool sampled_ = false;                        // since the last paint
  std::optional<std::pair<int, int>> pointer_;  // root coordinates, when on our screen
  std::uint64_t shape_ = 0;  // counts the images fetched
  CursorImage image_;
  CursorUnderlay underlay_;
  std::optional<Mark> last_;
};

// What the bare root shows: the pixmap a desktop publishes (_XROOTPMAP_ID, else
// ESETROOT_PMAP_ID), or else the root's own background. The server lets no client read that
// attribute, so a helper window with a ParentRelative background is kept far above the screen
// (where it covers nothing and no pointer reaches it) and the server paints the root's
// background into its redirected pixmap. It is override-redirect and has no name, so no window
// list shows it. The tile origin lines up with the root's for tiles whose height divides
// kHelperRow (solid colours, and tiles of 1-6, 8, 10, 12, 16, 32 ... rows).
class RootBackground {
 public:
  static constexpr int kHelperRow = 30720;  // the helper's top is at -kHelperRow
  explicit RootBackground(Display* dpy);
  ~RootBackground();
  RootBackground(const RootBackground&) = delete;
  RootBackground& operator=(const RootBackground&) = delete;

  // Whether `event` changed a published pixmap; it is read again at the next paint then.
  bool handle_event(const XEvent& event);
  // Paints `box` (root coordinates) into the picture at (dx, dy). The root's children must be
  // redirected already. False when there is nothing to paint from.
  bool paint(XID picture, XRenderPictFormat* format, const ScreenRect& box, int dx, int dy);
  // The helper window (0 while there is none): not a window of the desktop's.
  Window helper() const { return static_cast<Window>(helper_.get()); }

 private:
  XID published(XRenderPictFormat* format);
  XID helper_picture(XRenderPictFormat* format);

  Display* dpy_;
  Window root_;
  Atom xrootpmap_, esetroot_;
  bool stale_ = true;
  ServerResource<&XRenderFreePicture> published_;
  ServerResource<&XDestroyWindow> helper_;
  int helper_w_ = 0, helper_h_ = 0;
  PixmapHandle helper_pixmap_;
  ServerResource<&XRenderFreePicture> helper_picture_;
};

// Windows carrying _TAVRINO_EXCLUDE_FROM_CAPTURE, and the rebuilding of what they cover.
class Exclusion {
 public:
  explicit Exclusion(Display* dpy);
  ~Exclusion();
  Exclusion(const Exclusion&) = delete;
  Exclusion& operator=(const Exclusion&) = delete;

  void handle_event(const XEvent& event);
  // Whether marks, marked windows or the background changed since the last apply(): an image
  // that was not read again still needs it then.
  bool pending() const { return pending_; }
  // Replaces the image's pixels under marked windows by what lies beneath them; true when it
  // had anything to do.
  bool apply(const Image& image, const AreaTarget& target);

 private:
  struct Marked {
    Window top = 0;
    int x = 0, y = 0, width = 0, height = 0;  // outer rectangle, border included
  };
  void rescan();
  void watch(Window w);
  void track_drawing(Window w, bool drawn, bool mapped);
  bool fresh_overlay_of_ours(Window w);
  bool compose(const ScreenRect& box, const AreaTarget& target, const Image& image);
  void fill_black(const ScreenRect& box, const AreaTarget& target, const Image& image);

  Display* dpy_;
  Window root_;
  Atom mark_, client_list_;
  bool stale_ = true;
  bool pending_ = true;
  std::vector<Marked> marked_;
  std::vector<Window> scratch_;
  using DamageHandle = ServerResource<&XDamageDestroy>;
  struct Drawn {
    DamageHandle damage;
    bool drawn = false;   // since its last map
    bool mapped = true;   // as the events read so far tell
  };
  std::unordered_map<Window, Drawn> drawn_;  // top-levels created since we started
  int damage_event_ = 0;
  bool redirected_ = false;
  bool render_ = false;
  // Built on first use at the area's size and kept.
  PixmapHandle canvas_;
  XID canvas_picture_ = 0;
  RootBackground background_;
  std::unique_ptr<ShmImage> readback_;
};

// A window's own content through XComposite (even when covered); XGetImage without it.
class WindowEngine {
 public:
  static std::expected<std::unique_ptr<WindowEngine>, std::string> open(Display* dpy, Window window,
                                                                        std::uint32_t width, std::uint32_t height);
  ~WindowEngine();
  WindowEngine(const WindowEngine&) = delete;
  WindowEngine& operator=(const WindowEngine&) = delete;

  void handle_event(const XEvent& event);
  // Events read meanwhile that are not the window's go to `cursor`.
  std::expected<void, std::string> grab(const Image& image, CursorPainter& cursor);
  // The outer top-left read by the last grab.
  int origin_x() const { return origin_x_; }
  int origin_y() const { return origin_y_; }
  const char* name() const { return composite_ ? "composite" : "getimage"; }

 private:
  struct Key {};

 public:
  explicit WindowEngine(Key) {}

 private:
  bool follow_toplevel();
  bool read(Drawable d, int w, int h, const Image& image);

  Display* dpy_ = nullptr;
  Window client_ = 0, top_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  bool composite_ = false;
  bool closed_ = false;
  bool reparented_ = false;
  bool rename_ = true;
  PixmapHandle pixmap_;
  int pixmap_w_ = 0, pixmap_h_ = 0;
  int origin_x_ = 0, origin_y_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  std::unique_ptr<ShmImage> shm_;
  bool shm_failed_ = false;
};

}  // namespace tavrino::capture::x11
