#pragma once
// The transparent drawing canvas over a screen or region recording. It is recorded like any
// window, so the strokes on it are in the video.
//
// Contract: main thread only. Not drawing: click-through, the pointer reaches the windows below.
// Drawing: it is put on top and takes the pointer over the whole area by its input (no pointer
// grab, so the bar above it keeps every click), and grabs the keyboard so that Esc reaches it
// without it ever taking the focus. While drawing, the desktop's hot keys do not reach the
// application (the keyboard is grabbed). Left press, move
// and release draw, a right press undoes the last stroke, Esc runs `on_escape` (which posts the
// draw toggle to the main window). A canvas that cannot be made is absent.
#include <functional>
#include <memory>

#include "capture/capture_types.hpp"
#include "overlays/canvas_rules.hpp"
#include "overlays/hud_window.hpp"

namespace tavrino::overlays {

inline constexpr const char* k_annotation_canvas_title = "Tavrino Annotation Canvas";

class AnnotationCanvas {
 public:
  static std::unique_ptr<AnnotationCanvas> create(const HudToolkit& toolkit, const capture::ScreenRect& capture_area,
                                                  std::function<void()> on_escape);

  bool draw_mode() const { return state_.draw_mode; }
  void toggle_draw_mode();
  void clear();  // all strokes gone, the pen lifted

  const CanvasState& state() const { return state_; }
  const HudWindow& window() const { return *window_; }

  AnnotationCanvas(std::unique_ptr<HudWindow> window, const capture::ScreenRect& area, std::function<void()> on_escape);
  ~AnnotationCanvas();
  AnnotationCanvas(const AnnotationCanvas&) = delete;
  AnnotationCanvas& operator=(const AnnotationCanvas&) = delete;

 private:
  void repaint();
  void press(int button, int x, int y);
  void release(int button);
  void motion(int x, int y);
  void key(unsigned long keysym);

  std::unique_ptr<HudWindow> window_;
  capture::ScreenRect area_;
  std::function<void()> on_escape_;
  CanvasState state_;
};

}  // namespace tavrino::overlays
