/*
 * Turns the desktop's answer to a screen-sharing question into a recording. ask_for_screen sends
 * the question with the stored token and parks the returned session in screen_ask; the answer
 * callback takes it from there, renews the token, resolves the target and passes the session to
 * launch_recording. A refusal or a target that cannot be resolved ends in the status line instead.
 * A second callback finishes the recording when the desktop ends the sharing, matching the two by
 * the session's address.
 */
#include "main/screencast_host.hpp"

#include "main/recording.hpp"
#include "main/routes.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

void set_status(App& app, std::string text) {
  util::trace("status " + text);
  app.state().status_msg = std::move(text);
}

std::string refusal_text(const App& app, const capture::CastError& e) {
  auto with_detail = [&](HostText t) {
    std::string text(app.text(t));
    // One space goes between text and detail unless the text already ends in one: "Refused" and
    // "Refused: " with the detail "x" give "Refused x" and "Refused: x".
    if (!e.detail.empty()) text += (text.ends_with(' ') ? "" : " ") + e.detail;
    return text;
  };
  switch (e.failure) {
    case capture::CastFailure::cancelled:
      return std::string(app.text(HostText::screen_share_cancelled));
    case capture::CastFailure::no_portal:
      return with_detail(HostText::screen_share_no_portal);
    case capture::CastFailure::no_backend:
      return std::string(app.text(HostText::screen_share_no_backend));
    case capture::CastFailure::refused:
      break;
  }
  return with_detail(HostText::screen_share_refused);
}

// The desktop ended the sharing of the recording that holds `which`: stop it and keep its file.
void sharing_ended(App& app, const capture::CastSession* which) {
  AppState& s = app.state();
  if (!s.session || s.session->cast.get() != which) return;
  s.session->cast_closed = true;
  finish_recording(app, std::nullopt);
}

void screen_answered(App& app, capture::CastSources sources, std::expected<capture::CastGrant, capture::CastError> r) {
  AppState& s = app.state();
  // Emptying screen_ask marks the question as answered, and an answer that finds it empty is
  // dropped. From here `held` is this function's hold on the session, so the early returns below
  // let go of it.
  std::shared_ptr<capture::CastSession> held = std::move(s.screen_ask);
  if (!held) return;
  if (!r) {
    set_status(app, refusal_text(app, r.error()));
    routes::push_state(app);
    return;
  }
  // Each grant hands out the next token; one that was used and not renewed is spent.
  std::string& token = recorder::cast_token_for(s.config, sources);
  if (token != r->restore_token) {
    token = r->restore_token;
    app.save();
  }
  auto resolved = recorder::resolve_cast_target(s.config, r->cast.streams);
  if (!resolved) {
    set_status(app, std::string(app.text(HostText::screen_share_no_size)));
    routes::push_state(app);
    return;
  }
  // Built before the next statement moves the cast, and its streams with it, out of the grant.
  const std::string shared = shared_screen_description(app, sources, r->cast.streams, *resolved);
  auto cast = std::make_shared<const capture::ScreenCast>(std::move(r->cast));
  launch_recording(app, *resolved, app.screencast()->recorder_platform(std::move(cast)), std::move(held));
  if (s.session && s.session->cast) {
    set_status(app, std::string(app.text(HostText::recording_shared_screen)) + shared);
    routes::push_state(app);
  }
}

std::string size_text(std::int64_t w, std::int64_t h) { return std::to_string(w) + "×" + std::to_string(h); }

}  // namespace

void ask_for_screen(App& app) {
  AppState& s = app.state();
  const capture::CastSources sources = recorder::cast_sources_for(s.config);
  capture::CastAsk ask{sources, s.config.draw_mouse, recorder::cast_token_for(s.config, sources),
                       app.shell().portal_parent_window()};
  set_status(app, std::string(app.text(HostText::screen_share_asking)));
  routes::push_state(app);
  App* a = &app;
  // The session's address is known only once ask returns, after the callback has been made, so
  // both share a slot that is filled in just below. It holds a bare pointer, so the callback does
  // not keep the session alive.
  auto which = std::make_shared<const capture::CastSession*>(nullptr);
  auto portal = app.screencast()->ask(
      ask, [a, sources](auto result) { screen_answered(*a, sources, std::move(result)); },
      [a, which] { sharing_ended(*a, *which); });
  *which = portal.get();
  s.screen_ask = std::move(portal);
}

std::string shared_screen_description(const App& app, capture::CastSources sources,
                                      const std::vector<capture::CastStream>& streams,
                                      const recorder::ResolvedTarget& resolved) {
  const auto& r = resolved.rect;
  if (sources == capture::CastSources::window)
    return std::string(app.text(HostText::shared_window)) + " " + size_text(r.width, r.height);
  // Two streams, 1920×1080 at the origin and 1280×720 to its right, add " 1920×1080 (0,0) 1280×720
  // (1920,0)" to the text.
  std::string text = host_text(HostText::shared_monitor, language_from(app.language()), streams.size());
  for (const auto& s : streams)
    text += " " + size_text(s.width, s.height) + " (" + std::to_string(s.x) + "," + std::to_string(s.y) + ")";
  return text;
}

}  // namespace tavrino::app
