#pragma once
// One frame of the screen, a region or a window, with the cursor painted in. A grabber belongs
// to the recorder thread that opened it: it has its own X connection and keeps its image and
// server objects from frame to frame.
//
// Engines:
//  - Area targets (a monitor, a region, the whole desktop across all monitors): while
//    `use_duplication` holds, the fast engine: MIT-SHM reads of exactly the part of the area on
//    the root (any rectangle, across monitors) straight into the grabber's shared image, and
//    XDamage telling whether anything inside the area changed; without damage the last image
//    is kept and no pixels are requested. A change of the screen's size re-clips the area. Any
//    failure falls back to the slow engine (XGetImage of the root) for the rest of the
//    recording; so does a server without MIT-SHM or DAMAGE.
//  - Window targets: the window's own content through XComposite, even when covered; a window
//    that has gone gives "WINDOW_CLOSED". The frame's top-left follows the window when moved; a
//    resized window is cut at the frame's size or leaves the rest of the image as it was.
//  - Windows marked with the _TAVRINO_EXCLUDE_FROM_CAPTURE property never appear: the pixels
//    they cover are rebuilt from what lies beneath them.
//
// Image rules: width x height pixels, rows top-down, bytes blue, green, red, unused. Pixels of
// an area past the root's edge keep what the image held (black in the first frame). The cursor
// is blended into a 32 x 32 box at its hot spot; the pixels under the box are put back before
// the image is used for the next frame, so a kept image never shows an old cursor.
//
// grab_view() is the recorder's call: it returns the grabber's own image where it lies (for the
// fast engine the shared-memory segment the server wrote), valid until the next grab or the
// grabber's end; nothing is copied. `changed` is false only when the engine knows the image
// equals the previous one (no damage in the area, no exclusion work, the cursor painted at the
// same place with the same shape), so the caller may reuse its last converted frame.
// Errors end the recording with their text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/capture_types.hpp"
#include "color/nv12.hpp"

typedef struct _XDisplay Display;

namespace tavrino::capture {

struct AreaTarget {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;  // even, at least 32
  bool use_duplication = false;
};

struct WindowTarget {
  std::uint64_t window = 0;             // X window id
  std::uint32_t width = 0, height = 0;  // even, at least 64
};

using CaptureTarget = std::variant<AreaTarget, WindowTarget>;

// The grabber's image after a grab: a color::BgraView (so it goes straight into
// color::bgra_to_nv12) plus whether it differs from the previous grab's.
struct FrameView : color::BgraView {
  bool changed = true;
};

class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // The next frame, in the grabber's own memory.
  virtual std::expected<FrameView, std::string> grab_view() = 0;
  // Which engine produced the last frame ("shm", "getimage", "composite"), for diagnostics.
  virtual const char* engine() const = 0;
};

// Opens the grabber's own connection to DISPLAY. Failure texts: "GetDC failed" (no display for
// an area), "WINDOW_CLOSED" (the window is gone or the display cannot be reached).
std::expected<std::unique_ptr<FrameGrabber>, std::string> open_grabber(const CaptureTarget& target, bool draw_mouse);
// The same on a named display (nullptr: DISPLAY).
std::expected<std::unique_ptr<FrameGrabber>, std::string> open_grabber_on(const char* display_name,
                                                                          const CaptureTarget& target, bool draw_mouse);

// The recordable top-level windows, top of the stack first.
std::vector<WindowInfo> list_windows(Display* dpy);

// The top-left of a window's outer rectangle (its frame, with a window manager) on the desktop
// now, or nothing when it is gone. A window recording's frame starts there.
std::optional<std::pair<std::int32_t, std::int32_t>> window_origin(Display* dpy, std::uint64_t window);

// Marks one of our windows so that no recording shows it.
void exclude_from_capture(Display* dpy, std::uint64_t window);

}  // namespace tavrino::capture
