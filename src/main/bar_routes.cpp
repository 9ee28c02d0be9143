// The floating bar and drawing canvas of a recording, and the region selector.
#include <algorithm>

#include "config/app_config.hpp"
#include "main/messages.hpp"
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "overlays/annotation_canvas.hpp"
#include "overlays/floating_bar.hpp"
#include "overlays/region_selector.hpp"
#include "util/trace.hpp"

namespace tavrino::app::routes {

namespace {

std::string show(const capture::ScreenRect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y);
}

// The open (or last) selector. Its window reports the result from inside its own event
// handling, so it is not destroyed there but replaced by the next one; the process ends with
// _exit, so nothing is torn down after the display is gone.
std::unique_ptr<overlays::RegionSelector>& region_selector() {
  static std::unique_ptr<overlays::RegionSelector> selector;
  return selector;
}

}  // namespace

void create_bar_and_canvas(App& app) {
  AppState& s = app.state();
  if (!s.session) return;
  RecordingSession& session = *s.session;
  const overlays::HudToolkit& hud = app.shell().hud();
  // start_recording has just resolved its target from this mode: window recordings follow a
  // window that moves, so a fixed canvas would be drawn beside it.
  if (s.config.capture_mode != config::CaptureMode::window) {
    session.canvas = overlays::AnnotationCanvas::create(hud, session.capture_rect, [] { post_to_main(ToggleDraw{}); });
    if (session.canvas) util::trace("canvas " + show(session.capture_rect));
  }
  // The canvas first, so that the bar starts above it; without a canvas no pen buttons.
  session.bar = overlays::FloatingBar::create(hud, session.capture_rect, app.shell().monitors(),
                                              session.canvas != nullptr,
                                              {.pause_resume = [] { post_to_main(PauseResume{}); },
                                               .stop = [] { post_to_main(StopRecording{}); },
                                               .toggle_draw = [] { post_to_main(ToggleDraw{}); },
                                               .clear = [] { post_to_main(ClearDrawing{}); }});
  if (session.bar)
    util::trace("floating bar " + show(session.bar->window().rect()) + " over " + show(session.capture_rect));
}

void destroy_bar_and_canvas(App& app) {
  AppState& s = app.state();
  if (!s.session) return;
  s.session->bar.reset();
  s.session->canvas.reset();
}

void update_floating_bar(App& app) {
  AppState& s = app.state();
  if (!s.session || !s.session->bar) return;
  const std::int64_t elapsed = s.session->pause_clock->elapsed_seconds(s.session->start);
  s.session->bar->update(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)), s.paused);
}

void toggle_draw(App& app) {
  AppState& s = app.state();
  if (!s.session || !s.session->canvas) return;
  s.session->canvas->toggle_draw_mode();
  const bool drawing = s.session->canvas->draw_mode();
  util::trace(drawing ? "draw mode on" : "draw mode off");
  if (s.session->bar) {
    s.session->bar->set_draw_mode(drawing);
    s.session->bar->raise();  // above the canvas, which has just been restacked
  }
}

void clear_drawing(App& app) {
  AppState& s = app.state();
  if (!s.session) return;
  if (s.session->canvas) {
    s.session->canvas->clear();
    util::trace("canvas cleared");
  }
  if (s.session->bar) s.session->bar->raise();
}

void open_region_selector(App& app) {
  util::trace("open_region_selector");
  auto& slot = region_selector();
  if (slot && !slot->finished()) return;  // already open; it has the keyboard
  Shell& shell = app.shell();
  shell.hide();
  slot = overlays::RegionSelector::create(shell.hud(), shell.virtual_screen(), app.state().config.region,
                                          {.picked = [](const config::RegionRect& r) { post_to_main(RegionPicked{r}); },
                                           .cancelled = [] { post_to_main(ShowMain{}); }},
                                          shell.monitors());
  if (!slot) {
    // Nothing to pick with: the main window must not stay hidden with nothing on screen.
    util::trace("region selector could not be made");
    shell.show_and_focus();
    return;
  }
  util::trace("region selector open");
}

}  // namespace tavrino::app::routes
