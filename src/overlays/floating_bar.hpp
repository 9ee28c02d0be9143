#pragma once
// The floating bar of a recording: elapsed time, pause/resume and stop, and for recordings with a
// drawing canvas the pen and clear buttons. Excluded from capture; takes clicks, never the focus.
//
// Contract: main thread only. Presses run the given actions (each posts a message to the main
// window, so no action runs inside the window's own event handling). A press left of the pause
// button drags the bar with the pointer. A bar that cannot be made is absent (create returns
// nothing); painting never fails.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/capture_types.hpp"
#include "overlays/floating_bar_rules.hpp"
#include "overlays/hud_window.hpp"

namespace tavrino::overlays {

inline constexpr const char* k_floating_bar_title = "Tavrino Floating Bar";

class FloatingBar {
 public:
  struct Actions {
    std::function<void()> pause_resume, stop, toggle_draw, clear;
  };

  // Shown over `capture_area` on one of `monitors` (bar_rect) and put on top.
  static std::unique_ptr<FloatingBar> create(const HudToolkit& toolkit, const capture::ScreenRect& capture_area,
                                             const std::vector<capture::MonitorInfo>& monitors, bool has_canvas,
                                             Actions actions);

  // Repaints only when what it shows changed.
  void update(std::uint64_t elapsed_seconds, bool paused);
  void set_draw_mode(bool drawing);
  void raise();

  const BarState& state() const { return state_; }
  const HudWindow& window() const { return *window_; }

  FloatingBar(std::unique_ptr<HudWindow> window, TextPainter text, BarState state, Actions actions);
  FloatingBar(const FloatingBar&) = delete;
  FloatingBar& operator=(const FloatingBar&) = delete;

 private:
  void paint();
  void press(int button, int x);

  std::unique_ptr<HudWindow> window_;
  TextPainter text_;
  BarState state_;
  Actions actions_;
};

}  // namespace tavrino::overlays
