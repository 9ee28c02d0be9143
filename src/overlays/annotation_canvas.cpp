#include "overlays/annotation_canvas.hpp"

#include "util/trace.hpp"

namespace tavrino::overlays {

namespace {
constexpr unsigned long k_keysym_escape = 0xff1b;
}

std::unique_ptr<AnnotationCanvas> AnnotationCanvas::create(const HudToolkit& toolkit, const capture::ScreenRect& area,
                                                           std::function<void()> on_escape) {
  if (!toolkit.create) return nullptr;
  auto window = toolkit.create(
      {.title = k_annotation_canvas_title, .exclude_from_capture = false, .click_through = true, .whole_rect_input = true},
      area);
  if (!window) return nullptr;
  auto canvas = std::make_unique<AnnotationCanvas>(std::move(window), area, std::move(on_escape));
  AnnotationCanvas* self = canvas.get();
  // The window lives inside the canvas, so its input never outlives `self`.
  self->window_->set_input({
      // A double press repeats the press just reported: one physical press, one stroke or undo.
      .press = [self](int button, int x, int y, bool dbl) {
        if (!dbl) self->press(button, x, y);
      },
      .release = [self](int button, int, int) { self->release(button); },
      .motion = [self](int x, int y) { self->motion(x, y); },
      .key = [self](unsigned long keysym) { self->key(keysym); },
  });
  self->repaint();
  return canvas;
}

AnnotationCanvas::AnnotationCanvas(std::unique_ptr<HudWindow> window, const capture::ScreenRect& area,
                                   std::function<void()> on_escape)
    : window_(std::move(window)), area_(area), on_escape_(std::move(on_escape)),
      // No veil: in draw mode the window takes the pointer by its input shape and its grab, not
      // by its pixels, and without a compositing manager a veil would show as a black screen.
      state_(make_canvas(area.width, area.height, false)) {}

AnnotationCanvas::~AnnotationCanvas() {
  if (state_.draw_mode) window_->ungrab();
}

void AnnotationCanvas::repaint() {
  const auto now = CanvasState::Clock::now();
  // An empty area has nothing to show; the picture's 1 x 1 stand-in is not pushed.
  if (area_.width > 0 && area_.height > 0) window_->present(state_.pixels, area_.x, area_.y);
  mark_repainted(state_, now);
}

void AnnotationCanvas::press(int button, int x, int y) {
  // Esc needs the keyboard; a grab that failed when draw mode began (another client held the
  // keyboard) is taken again now.
  if (state_.draw_mode) window_->grab_keyboard();
  if (button == 1) {
    if (pen_press(state_, {x, y})) repaint();
  } else if (button == 3) {
    if (undo_stroke(state_)) util::trace("canvas undo");
    repaint();
  }
}

void AnnotationCanvas::release(int button) {
  if (button == 1 && pen_release(state_)) {
    repaint();
    util::trace("canvas stroke " + std::to_string(state_.strokes.size()));
  }
}

void AnnotationCanvas::motion(int x, int y) {
  if (pen_move(state_, {x, y}) && repaint_due(state_, CanvasState::Clock::now())) repaint();
}

void AnnotationCanvas::key(unsigned long keysym) {
  if (keysym == k_keysym_escape && on_escape_) on_escape_();
}

void AnnotationCanvas::toggle_draw_mode() {
  overlays::toggle_draw_mode(state_);
  window_->set_click_through(!state_.draw_mode);
  // Esc must reach the canvas while drawing, yet it never takes the focus: a keyboard grab. A
  // window raised since (the main window, by the window manager) must not stay above the pen.
  if (state_.draw_mode) {
    window_->raise();
    window_->grab_keyboard();
  } else {
    window_->ungrab();
  }
  repaint();
}

void AnnotationCanvas::clear() {
  clear_strokes(state_);
  repaint();
}

}  // namespace tavrino::overlays
