#pragma once
// The windows a recording shows round and over the recorded area: its border (excluded from
// capture), the key caption and the click ring (both captured, so they are in the video); and
// the countdown square before a recording (excluded). All are click-through.
//
// Contract:
//  - Main thread only. A window the toolkit cannot make is simply absent; every call still works.
//  - The border is shown at once, as four windows lying just outside the recorded area (so the
//    grabber never has an excluded window over the area to rebuild); the caption and the ring start hidden and hide themselves
//    (1500 ms after the last caption, 320 ms after the last click).
//  - Drawing never fails.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "capture/capture_types.hpp"
#include "overlays/hud_paint.hpp"
#include "overlays/hud_window.hpp"

namespace tavrino::overlays {

inline constexpr std::chrono::milliseconds k_caption_visible{1500};
inline constexpr std::chrono::milliseconds k_ring_visible{320};

class RecordingHuds {
 public:
  struct Wanted {
    bool border = true;
    bool captions = true;
    bool clicks = true;
  };
  // `toolkit` is copied; `area` is the recorded rectangle in desktop pixels.
  RecordingHuds(const HudToolkit& toolkit, const capture::ScreenRect& area, Wanted wanted, bool paused = false);

  // The border again, in the paused or the recording colour.
  void set_paused(bool paused);
  // Replaces the caption and restarts its time.
  void show_caption(std::string_view text);
  // Moves the ring to the click (desktop pixels) and restarts its time.
  void show_ripple(bool right_button, int x, int y);

  // The windows, or null when not wanted or not made.
  // The border is four windows, one per bar (top, bottom, left, right); this is the first.
  HudWindow* border() const { return border_.empty() ? nullptr : border_.front().get(); }
  HudWindow* caption() const { return caption_.get(); }
  HudWindow* ring() const { return ring_.get(); }

 private:
  void make_border(bool paused);

  HudToolkit toolkit_;
  capture::ScreenRect area_;
  bool border_wanted_;
  std::vector<std::unique_ptr<HudWindow>> border_;
  std::unique_ptr<HudWindow> caption_, ring_;
  PixelBuffer ring_left_, ring_right_;  // drawn once, shown on every click
};

// The countdown square, made on first use and shown centred on a point.
class CountdownHud {
 public:
  explicit CountdownHud(const HudToolkit& toolkit) : toolkit_(toolkit) {}
  void show(std::uint32_t number, int cx, int cy);
  HudWindow* window() const { return window_.get(); }

 private:
  HudToolkit toolkit_;
  std::unique_ptr<HudWindow> window_;
};

}  // namespace tavrino::overlays
