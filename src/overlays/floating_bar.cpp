/*
 * Puts a small control bar on screen, redraws it when its state changes and turns clicks into
 * calls of the owner's actions. The window is made first, then the bar that owns it; input is
 * connected before the first picture is shown. Running an action changes nothing in the bar's own
 * state: the new look comes when the owner calls update or set_draw_mode, which both repaint
 * through paint.
 */
#include "overlays/floating_bar.hpp"

#include "util/trace.hpp"

namespace tavrino::overlays {

std::unique_ptr<FloatingBar> FloatingBar::create(const HudToolkit& toolkit, const capture::ScreenRect& area,
                                                 const std::vector<capture::MonitorInfo>& monitors, bool has_canvas,
                                                 Actions actions) {
  if (!toolkit.create) return nullptr;
  const capture::ScreenRect at = bar_rect(area, has_canvas, monitors);
  auto window = toolkit.create({.title = k_floating_bar_title, .exclude_from_capture = true, .click_through = false}, at);
  if (!window) return nullptr;
  auto bar = std::make_unique<FloatingBar>(std::move(window), toolkit.text, BarState{.has_canvas = has_canvas},
                                           std::move(actions));
  FloatingBar* self = bar.get();
  // The window lives inside the bar, so its input never outlives `self`.
  // The toolkit reports the second press of a double-click twice (as a press and as a double
  // press); one physical press is one action.
  self->window_->set_input({.press = [self](int button, int x, int, bool dbl) {
                              if (!dbl) self->press(button, x);
                            },
                            .release = {}, .motion = {}, .key = {}});
  // Shown at the rectangle just computed; later repaints ask the window for its position instead.
  const PixelBuffer picture = paint_bar(self->state_, self->text_);
  self->window_->present(picture, at.x, at.y);
  self->window_->raise();
  return bar;
}

FloatingBar::FloatingBar(std::unique_ptr<HudWindow> window, TextPainter text, BarState state, Actions actions)
    : window_(std::move(window)), text_(std::move(text)), state_(state), actions_(std::move(actions)) {}

void FloatingBar::paint() {
  // Where the bar is now: the user may have dragged it.
  const capture::ScreenRect at = window_->rect();
  window_->present(paint_bar(state_, text_), at.x, at.y);
}

void FloatingBar::update(std::uint64_t elapsed_seconds, bool paused) {
  // Time is held in whole seconds, so repeated calls within one second, with the pause unchanged,
  // cost no repaint and no trace line.
  if (state_.elapsed_seconds == elapsed_seconds && state_.paused == paused) return;
  state_.elapsed_seconds = elapsed_seconds;
  state_.paused = paused;
  paint();
  util::trace("floating bar shows " + elapsed_text(elapsed_seconds) + (paused ? " paused" : ""));
}

void FloatingBar::set_draw_mode(bool drawing) {
  if (state_.draw_mode == drawing) return;
  state_.draw_mode = drawing;
  paint();
}

void FloatingBar::raise() { window_->raise(); }

void FloatingBar::press(int button, int x) {
  if (button != 1) return;
  // An action left empty makes its button do nothing; calling an empty std::function would throw.
  auto run = [](const std::function<void()>& f) {
    if (f) f();
  };
  // Only x decides, so a click's height within the bar does not matter. The hit test reads
  // has_canvas from the same state_ the picture is painted from.
  switch (bar_hit(x, state_.has_canvas)) {
    case BarAction::drag:
      window_->follow_pointer_until_release();
      return;
    case BarAction::pause_resume:
      run(actions_.pause_resume);
      return;
    case BarAction::stop:
      run(actions_.stop);
      return;
    case BarAction::toggle_draw:
      run(actions_.toggle_draw);
      return;
    case BarAction::clear:
      run(actions_.clear);
      return;
    case BarAction::none:
      return;
  }
}

}  // namespace tavrino::overlays
