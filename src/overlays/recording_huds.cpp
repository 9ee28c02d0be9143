#include "overlays/recording_huds.hpp"

#include <algorithm>

namespace tavrino::overlays {

RecordingHuds::RecordingHuds(const HudToolkit& toolkit, const capture::ScreenRect& area, Wanted wanted, bool paused)
    : toolkit_(toolkit), area_(area), border_wanted_(wanted.border) {
  if (!toolkit_.create) return;
  if (wanted.border) make_border(paused);
  if (wanted.captions)
    caption_ = toolkit_.create({.title = "Tavrino caption", .exclude_from_capture = false, .click_through = true},
                               capture::ScreenRect{0, 0, 220, 44});
  if (wanted.clicks) {
    ring_ = toolkit_.create({.title = "Tavrino click", .exclude_from_capture = false, .click_through = true},
                            capture::ScreenRect{0, 0, k_ring_size, k_ring_size});
    if (ring_) {
      ring_left_ = ring_picture(false);
      ring_right_ = ring_picture(true);
    }
  }
}

namespace {

PixelBuffer crop(const PixelBuffer& pic, Rect box) {
  PixelBuffer out(box.width, box.height);
  for (int row = 0; row < out.height(); ++row)
    for (int col = 0; col < out.width(); ++col)
      if (pic.contains(box.x + col, box.y + row)) std::copy_n(pic.at(box.x + col, box.y + row), 4, out.at(col, row));
  return out;
}

}  // namespace

// The border picture goes on screen as its four bars, each its own window lying wholly outside
// the recorded area: a marked window over the area would make the grabber rebuild everything it
// covers on every frame, and one window round the area covers all of it.
void RecordingHuds::make_border(bool paused) {
  const int t = k_border_thickness;
  // The old border goes first: two borders must never be on screen together.
  border_.clear();
  const int w = std::max(area_.width, 0), h = std::max(area_.height, 0);
  const PixelBuffer pic = border_picture(w, h, paused);
  const Rect bars[] = {{0, 0, w + 2 * t, t}, {0, t + h, w + 2 * t, t}, {0, t, t, h}, {t + w, t, t, h}};
  for (const Rect& bar : bars) {
    if (bar.width <= 0 || bar.height <= 0) continue;
    const int x = area_.x - t + bar.x, y = area_.y - t + bar.y;
    auto win = toolkit_.create({.title = "Tavrino border", .exclude_from_capture = true, .click_through = true},
                               capture::ScreenRect{x, y, bar.width, bar.height});
    if (!win) continue;
    win->present(crop(pic, bar), x, y);
    border_.push_back(std::move(win));
  }
}

void RecordingHuds::set_paused(bool paused) {
  if (border_wanted_ && toolkit_.create) make_border(paused);
}

void RecordingHuds::show_caption(std::string_view text) {
  if (!caption_) return;
  const capture::ScreenRect r = caption_rect(text, area_);
  caption_->present(caption_picture(text, toolkit_.text), r.x, r.y);
  caption_->hide_after(k_caption_visible);
}

void RecordingHuds::show_ripple(bool right_button, int x, int y) {
  if (!ring_) return;
  ring_->present(right_button ? ring_right_ : ring_left_, x - k_ring_size / 2, y - k_ring_size / 2);
  ring_->hide_after(k_ring_visible);
}

void CountdownHud::show(std::uint32_t number, int cx, int cy) {
  const int half = k_countdown_size / 2;
  if (!window_ && toolkit_.create)
    window_ = toolkit_.create({.title = "Tavrino countdown", .exclude_from_capture = true, .click_through = true},
                              capture::ScreenRect{cx - half, cy - half, k_countdown_size, k_countdown_size});
  if (window_) window_->present(countdown_picture(number, toolkit_.text), cx - half, cy - half);
}

}  // namespace tavrino::overlays
