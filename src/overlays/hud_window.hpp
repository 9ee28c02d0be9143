#pragma once
// One on-screen overlay window (border, countdown, caption, click ring, floating bar, drawing
// canvas, region selector). The desktop's backend is gtk_hud_window.cpp; the portable overlay
// code only sees this interface.
//
// Contract:
//  - Main thread only; the window lives as long as its HudWindow object.
//  - Override-redirect (no window manager frame, no task-bar entry), a 32-bit ARGB visual, kept
//    above the other windows (raise() puts it on top again), never given the focus except by
//    a grab. It shows the premultiplied picture last presented: with a compositing manager
//    (_NET_WM_CM_S0 owned) blended; without one as plain_picture (plain_screen_rules.hpp) has it:
//    the opaque enough pixels in their straight colour, translucent areas on every other row, cut
//    to a bounding shape.
//  - exclude_from_capture: the window carries _TAVRINO_EXCLUDE_FROM_CAPTURE from before its first
//    map, so no grab ever shows it.
//  - click_through: an empty input shape, so the pointer reaches the windows beneath; otherwise
//    it takes pointer presses, releases and motion (where its picture is shown, or with
//    whole_rect_input over its whole rectangle), reported through HudInput in window pixels.
//  - Failures (no ARGB visual, no X display) make create() return nothing; drawing never fails.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/capture_types.hpp"
#include "overlays/pixels.hpp"

namespace tavrino::overlays {

struct HudWindowOptions {
  std::string title;  // WM_NAME, for tests and tools
  bool exclude_from_capture = false;
  bool click_through = true;
  // When not click-through: the pointer over the whole rectangle, also where the picture is
  // transparent. Otherwise a screen without a compositing manager gives it only where the
  // picture is shown.
  bool whole_rect_input = false;
};

// Pointer and key input of a window that is not click-through. Buttons are X's numbers (1 left,
// 2 middle, 3 right); coordinates are window pixels; time is the X server's event time.
struct HudInput {
  std::function<void(int button, int x, int y, bool double_click)> press;
  std::function<void(int button, int x, int y)> release;
  std::function<void(int x, int y)> motion;
  std::function<void(unsigned long keysym)> key;  // only while the keyboard is grabbed
};

class HudWindow {
 public:
  virtual ~HudWindow() = default;

  // Takes a copy of the picture, moves and resizes the window to (x, y) and the picture's size,
  // and shows it (without activation) if hidden.
  virtual void present(const PixelBuffer& picture, int x, int y) = 0;
  virtual void hide() = 0;  // also cancels a pending hide_after
  virtual bool visible() const = 0;
  virtual void raise() = 0;
  // Hides the window `delay` from now; each call restarts the delay.
  virtual void hide_after(std::chrono::milliseconds delay) = 0;
  virtual void set_click_through(bool click_through) = 0;
  virtual void set_input(HudInput input) = 0;
  // Takes the keyboard for this window until ungrab or destruction: every key comes here, none
  // reaches another window. The pointer is left alone.
  virtual void grab_keyboard() = 0;
  // Takes the keyboard and the pointer: presses anywhere come here, except over the
  // application's own windows, which get theirs as usual.
  virtual void grab_keyboard_and_pointer() = 0;
  virtual void ungrab() = 0;
  // From a press inside the window: the window follows the pointer until the button is released.
  virtual void follow_pointer_until_release() = 0;
  // Where the window is now, in desktop pixels.
  virtual capture::ScreenRect rect() const = 0;
  // The X window id (for tests and for the stacking order).
  virtual std::uint64_t xid() const = 0;
};

// What the overlays are made with: the desktop gives both (gtk_hud_window.cpp and
// pango_hud_text.cpp); `create` returns nothing when no window can be made (created hidden at
// `rect`).
struct HudToolkit {
  std::function<std::unique_ptr<HudWindow>(const HudWindowOptions& options, const capture::ScreenRect& rect)> create;
  TextPainter text;
};

}  // namespace tavrino::overlays
