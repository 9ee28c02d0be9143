// The recording's border, key captions and click rings, and the countdown before it.
#include "main/messages.hpp"
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "overlays/caption_rules.hpp"
#include "overlays/recording_huds.hpp"
#include "recorder/recorder_thread.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

// The countdown square between the start request and the recording; lives in AppState.
struct CountdownHud {
  explicit CountdownHud(const overlays::HudToolkit& toolkit) : hud(toolkit) {}
  overlays::CountdownHud hud;
};

}  // namespace tavrino::app

namespace tavrino::app::routes {

// Without a session there is nothing to draw around, so the call does nothing. Calling it again
// replaces the set the session holds. The current pause state is passed in so that overlays made
// during a pause start out paused.
void create_recording_huds(App& app) {
  AppState& s = app.state();
  if (!s.session) return;
  const overlays::RecordingHuds::Wanted wanted{.border = s.config.show_recording_border,
                                               .captions = s.config.show_keystroke_overlay,
                                               .clicks = s.config.show_click_overlay};
  s.session->huds = std::make_shared<overlays::RecordingHuds>(app.shell().hud(), s.session->capture_rect, wanted, s.paused);
  if (util::trace_enabled()) {
    const auto& r = s.session->capture_rect;
    // Reports which overlays exist, read back from the set, not which ones the settings asked for.
    util::trace("huds border=" + std::to_string(s.session->huds->border() != nullptr) +
                " caption=" + std::to_string(s.session->huds->caption() != nullptr) +
                " ring=" + std::to_string(s.session->huds->ring() != nullptr) + " around " + std::to_string(r.x) + "," +
                std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height));
  }
}

// Captions and clicks that arrive after this find no overlays and are ignored.
void destroy_recording_huds(App& app) {
  if (app.state().session) app.state().session->huds.reset();
}

void recording_pause_changed(App& app) {
  const AppState& s = app.state();
  if (s.session && s.session->huds) s.session->huds->set_paused(s.paused);
}

// Touches no App state: the setting is an atomic and the result travels as a message. A key that
// yields no caption posts nothing.
void key_caption_for(const recorder::KeyInput& key) {
  // The input-event thread: compose here, draw on the main thread.
  if (auto caption = overlays::compose_caption(key, recorder::g_keystroke_shortcuts_only.load()))
    post_to_main(KeyCaption{.caption = std::move(*caption)});
}

void show_countdown_hud(App& app, std::uint32_t n, int cx, int cy) {
  util::trace("countdown " + std::to_string(n) + " at " + std::to_string(cx) + "," + std::to_string(cy));
  auto& hud = app.state().countdown_hud;
  // Made for the first number and reused until destroy_countdown_hud, so counting 3, 2, 1 creates
  // one overlay and shows it three times.
  if (!hud) hud = std::make_shared<CountdownHud>(app.shell().hud());
  hud->hud.show(n, cx, cy);
}

void destroy_countdown_hud(App& app) { app.state().countdown_hud.reset(); }

// The caption was posted from another thread, so the recording may have ended meanwhile. The
// checks run from session to overlays to caption, each guarding the next.
void key_caption(App& app, const std::string& caption) {
  const auto& session = app.state().session;
  if (!session || !session->huds || !session->huds->caption()) return;
  session->huds->show_caption(caption);
  util::trace("caption " + caption);
}

// Needs the ring overlay, so with click display switched off a click is dropped here.
void click_ripple(App& app, bool right, int x, int y) {
  const auto& session = app.state().session;
  if (!session || !session->huds || !session->huds->ring()) return;
  session->huds->show_ripple(right, x, y);
  util::trace(std::string("ring ") + (right ? "right" : "other") + " at " + std::to_string(x) + "," + std::to_string(y));
}

}  // namespace tavrino::app::routes
