// The recording's border, key captions and click rings, and the countdown before it.
#include "main/recording.hpp"
#include "main/routes.hpp"
#include "util/trace.hpp"

namespace tavrino::app::routes {

void create_recording_huds(App&) {}
void destroy_recording_huds(App&) {}
void recording_pause_changed(App&) {}
void key_caption_for(const recorder::KeyInput&) {}

void show_countdown_hud(App&, std::uint32_t n, int cx, int cy) {
  util::trace("countdown " + std::to_string(n) + " at " + std::to_string(cx) + "," + std::to_string(cy));
}
void destroy_countdown_hud(App& app) { app.state().countdown_hud.reset(); }
void key_caption(App&, const std::string&) {}
void click_ripple(App&, bool, int, int) {}

}  // namespace tavrino::app::routes
