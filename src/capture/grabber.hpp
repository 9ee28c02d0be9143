#pragma once
// One frame of the screen, a region or a window, with the cursor painted in. A grabber belongs
// to the recorder thread that opened it: it has its own X connection and reuses its buffers and
// server objects from frame to frame.
//
// Engines:
//  - Area targets (a monitor, a region, the whole desktop): the fast engine (MIT-SHM of the
//    monitor holding the area's top-left + (4, 4), XDamage telling whether anything changed:
//    no damage keeps the last monitor image) while `use_duplication` holds and it works; a
//    screen layout change reopens it; any other failure falls back to the slow engine
//    (XGetImage of the root) for the rest of the recording.
//  - Window targets: the window's own content through XComposite, even when covered; a window
//    that has gone gives "WINDOW_CLOSED".
//  - Windows marked with the _TAVRINO_EXCLUDE_FROM_CAPTURE property never appear: the pixels
//    they cover are rebuilt from what lies beneath them.
//
// Frames are width * height * 4 bytes, rows top-down, bytes blue, green, red, unused.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/capture_types.hpp"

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

class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // Fills `frame` (resized to width * height * 4 on first use); an error text ends the
  // recording.
  virtual std::expected<void, std::string> grab(std::vector<std::uint8_t>& frame) = 0;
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
