#pragma once
// The grab engines behind open_grabber. Each works on the grabber's own connection and is fed
// the connection's events by its owner.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "capture/area_copy.hpp"
#include "capture/cursor_paint.hpp"
#include "capture/grabber.hpp"
#include "capture/x11_resources.hpp"

namespace tavrino::capture::x11 {

using Frame = std::vector<std::uint8_t>;

// MIT-SHM image of one monitor, refreshed only when XDamage reports a change on the root.
class FastEngine {
 public:
  enum class Outcome { Ok, AccessLost, Failed };
  // The engine for the monitor containing (px, py), or null (no such monitor, no MIT-SHM, no
  // DAMAGE, an unusual pixel layout).
  static std::unique_ptr<FastEngine> open(Display* dpy, int px, int py);
  ~FastEngine();
  FastEngine(const FastEngine&) = delete;
  FastEngine& operator=(const FastEngine&) = delete;

  void handle_event(const XEvent& event);
  // Brings the monitor image up to date (nothing to do without damage).
  Outcome refresh();
  MonitorImage monitor() const;

 private:
  struct Key {};

 public:
  explicit FastEngine(Key) {}

 private:
  Display* dpy_ = nullptr;
  Window root_ = 0;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::unique_ptr<ShmImage> image_;
  XID damage_ = 0;
  int damage_event_ = 0, randr_event_ = 0;
  bool damaged_ = true;  // the first refresh always reads
  bool lost_ = false;
};

// XGetImage of the root.
class SlowEngine {
 public:
  explicit SlowEngine(Display* dpy) : dpy_(dpy) {}
  std::expected<void, std::string> grab(Frame& frame, const AreaTarget& target);

 private:
  Display* dpy_;
};

// The mouse cursor, fetched through XFixes only when its shape changes.
class CursorPainter {
 public:
  explicit CursorPainter(Display* dpy);
  void handle_event(const XEvent& event);
  void paint(Frame& frame, std::uint32_t width, std::uint32_t height, int origin_x, int origin_y);

 private:
  Display* dpy_;
  bool available_ = false;
  int event_base_ = 0;
  bool stale_ = true;
  CursorImage image_;
};

// Windows carrying _TAVRINO_EXCLUDE_FROM_CAPTURE, and the rebuilding of what they cover.
class Exclusion {
 public:
  explicit Exclusion(Display* dpy);
  ~Exclusion();
  Exclusion(const Exclusion&) = delete;
  Exclusion& operator=(const Exclusion&) = delete;

  void handle_event(const XEvent& event);
  // Replaces the frame's pixels under marked windows by what lies beneath them; true when it
  // had anything to do.
  bool apply(Frame& frame, const AreaTarget& target);

 private:
  struct Marked {
    Window top = 0;
    int x = 0, y = 0, width = 0, height = 0;  // outer rectangle, border included
  };
  void rescan();
  void watch(Window w);
  bool compose(const ScreenRect& box, const AreaTarget& target, Frame& frame);
  void fill_black(const ScreenRect& box, const AreaTarget& target, Frame& frame);

  Display* dpy_;
  Window root_;
  Atom mark_, root_pixmap_, client_list_;
  bool stale_ = true;
  std::vector<Marked> marked_;
  std::vector<Window> scratch_;
  bool redirected_ = false;
  bool render_ = false;
  // Built on first use at the area's size and kept.
  PixmapHandle canvas_;
  XID canvas_picture_ = 0;
  XID background_ = 0;  // picture of the root's background pixmap
  bool background_stale_ = true;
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
  std::expected<void, std::string> grab(Frame& frame, CursorPainter& cursor);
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
  bool read(Drawable d, int w, int h, Frame& frame);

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
