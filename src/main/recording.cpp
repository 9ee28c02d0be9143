#include "main/recording.hpp"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "config/app_config.hpp"
#include "main/editor_host.hpp"
#include "main/messages.hpp"
#include "main/routes.hpp"
#include "main/screencast_host.hpp"
#include "capture/screencast.hpp"
#include "recorder/recorder_handle.hpp"
#include "recorder/session_rules.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

bool test_unpaced() {
#ifdef TAVRINO_TEST_BUILD
  const char* v = std::getenv("TAVRINO_TEST_UNPACED");
  return v && *v && std::string_view(v) != "0";
#else
  return false;
#endif
}

std::chrono::milliseconds test_frame_delay() {
#ifdef TAVRINO_TEST_BUILD
  if (const char* v = std::getenv("TAVRINO_TEST_FRAME_DELAY_MS")) return std::chrono::milliseconds(std::atoi(v));
#endif
  return std::chrono::milliseconds(0);
}

// Test builds: every audio write of the recording fails with this text.
std::optional<std::string> test_audio_write_fault() {
#ifdef TAVRINO_TEST_BUILD
  if (const char* v = std::getenv("TAVRINO_TEST_AUDIO_WRITE_FAULT"); v && *v) return std::string(v);
#endif
  return std::nullopt;
}

std::string text_for(const App& app, HostText t) { return std::string(app.text(t)); }

void set_status(App& app, std::string text) {
  util::trace("status " + text);
  app.state().status_msg = std::move(text);
}

HostText refusal_text(recorder::TargetRefusal r) {
  switch (r) {
    case recorder::TargetRefusal::window_gone:
      return HostText::picked_window_gone;
    case recorder::TargetRefusal::no_window_picked:
      return HostText::no_window_picked;
    case recorder::TargetRefusal::region_off_screen:
      return HostText::region_off_screen;
    case recorder::TargetRefusal::no_window:
      break;
  }
  return HostText::no_window_to_record;
}

std::expected<recorder::ResolvedTarget, recorder::TargetRefusal> resolve_pending_target(App& app) {
  const AppState& s = app.state();
  Shell& shell = app.shell();
  const config::AppConfig& cfg = s.config;
  return recorder::resolve_target(cfg, s.pending_target_window, shell.monitors(), shell.virtual_screen(),
                                  cfg.capture_mode == config::CaptureMode::window ? shell.windows() : std::vector<capture::WindowInfo>{},
                                  [&](std::uint64_t w) { return shell.window_rect(w); });
}

}  // namespace

bool refuse_unrecordable_target(App& app) {
  if (app.screencast()) return false;
  auto resolved = resolve_pending_target(app);
  if (resolved) return false;
  set_status(app, text_for(app, refusal_text(resolved.error())));
  routes::push_state(app);
  return true;
}

void start_recording(App& app) {
  AppState& s = app.state();
  if (s.session || s.screen_ask) return;
  if (app.screencast()) {
    // The desktop decides what is shared; the recording starts when it has answered.
    ask_for_screen(app);
    return;
  }
  auto resolved = resolve_pending_target(app);
  if (!resolved) {
    set_status(app, text_for(app, refusal_text(resolved.error())));
    routes::push_state(app);
    return;
  }
  launch_recording(app, *resolved, app.recorder_platform(), nullptr);
}

void launch_recording(App& app, const recorder::ResolvedTarget& resolved, recorder::RecorderPlatform platform,
                      std::shared_ptr<capture::CastSession> cast) {
  AppState& s = app.state();
  if (s.session) return;
  Shell& shell = app.shell();
  const config::AppConfig& cfg = s.config;

  std::error_code ec;
  std::filesystem::create_directories(cfg.output_dir, ec);
  if (ec) {
    // Said with the folder, not as the writer's bare system text.
    set_status(app, text_for(app, HostText::could_not_start_recording) +
                        host_text(HostText::save_folder_not_opened, language_from(app.language()), cfg.output_dir,
                                  ec.message()));
    routes::push_state(app);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto path = recorder::choose_output_path(cfg.output_dir, local, [](const std::filesystem::path& p) {
    std::error_code e;
    return std::filesystem::exists(std::filesystem::symlink_status(p, e));
  });
  if (!path) {
    // Never overwrite: with the plain name and all 99 numbered ones taken, refuse to start.
    set_status(app, text_for(app, HostText::too_many_recordings));
    routes::push_state(app);
    return;
  }

  std::uint32_t width = 0, height = 0;
  if (auto* a = std::get_if<capture::AreaTarget>(&resolved.target)) width = a->width, height = a->height;
  if (auto* w = std::get_if<capture::WindowTarget>(&resolved.target)) width = w->width, height = w->height;

  auto session = std::make_shared<RecordingSession>();
  session->capture_rect = resolved.rect;
  session->video_path = *path;
  session->cast = std::move(cast);

  recorder::RecorderParams params;
  params.output_path = *path;
  params.audio_device = cfg.audio_device;
  params.target = resolved.target;
  params.fps = cfg.fps;
  params.bitrate = recorder::recording_bitrate(cfg.quality, width, height, cfg.fps);
  params.auto_stop_minutes = cfg.auto_stop_minutes;
  params.draw_mouse = cfg.draw_mouse;
  params.record_system_audio = cfg.record_system_audio;
  params.keystroke_shortcuts_only = cfg.keystroke_shortcuts_only;
  params.write_events = cfg.auto_zoom_enabled || cfg.show_click_overlay;
  params.paced = !test_unpaced();
  params.test_frame_delay = test_frame_delay();
  params.test_audio_write_fault = test_audio_write_fault();
  params.overlay.show_clicks = cfg.show_click_overlay;
  params.overlay.show_keystrokes = cfg.show_keystroke_overlay;
  params.overlay.click = [](const recorder::ClickInput& c) {
    post_to_main(ClickRipple{.right = c.button == "right", .x = c.x, .y = c.y});
  };
  params.overlay.key = [](const recorder::KeyInput& k) { routes::key_caption_for(k); };
  auto handle = recorder::RecorderHandle::start(std::move(params), std::move(platform), [](recorder::RecordingOutcome o) {
    post_to_main(RecordingEnded{std::move(o)});
  });
  if (!handle) {
    set_status(app, text_for(app, HostText::could_not_start_recording) + handle.error());
    routes::push_state(app);
    return;
  }
  session->recorder = std::move(*handle);
  session->start = std::chrono::steady_clock::now();
  s.session = session;
  s.paused = false;
  routes::create_recording_overlays(app);
  s.status_msg.clear();
  routes::set_recording_icon(app, true);
  routes::push_state(app);
  routes::teleprompter_recording_started(app);
  util::trace("recording " + path->string());
  if (cfg.minimize_to_tray_on_record) shell.hide();
}

namespace {

// A recording that left no frame is no recording: its empty file and sidecar go.
void remove_empty_recording(const recorder::RecordingOutcome& o) {
  std::error_code ec;
  std::filesystem::remove(o.video_path, ec);
  std::filesystem::remove(recorder::events_path_for(o.video_path), ec);
}

// The sound inputs that went away, as a sentence after the saved message.
std::string sound_losses(const App& app, const recorder::RecordingOutcome& o) {
  std::string text;
  auto add = [&](HostText t) { text += ' ' + text_for(app, t); };
  if (o.sound_server_lost) {
    add(HostText::sound_server_lost);
    return text;
  }
  if (o.microphone_lost) add(HostText::microphone_lost);
  if (o.system_sound_lost) add(HostText::system_sound_lost);
  return text;
}

// What the file lacks although it was asked for (sound left out from the start, sound that
// could not be written, the sidecar), as sentences after the saved message.
std::string recording_warnings(const App& app, const recorder::RecordingOutcome& o) {
  std::string text;
  auto add = [&](HostText t, const std::string& detail = {}) { text += ' ' + text_for(app, t) + detail; };
  if (o.microphone_substitute) add(HostText::microphone_substitute, *o.microphone_substitute + ".");
  if (o.microphone_missing) add(HostText::microphone_missing);
  if (o.system_sound_missing) add(HostText::system_sound_missing);
  if (o.audio_write_error) add(HostText::audio_write_failed, *o.audio_write_error);
  if (o.events_error) add(HostText::events_not_saved, *o.events_error);
  return text;
}

enum class Fate { saved, empty, failed, gone };

// What became of the recording's file; an empty one is removed here.
Fate settle(const recorder::RecordingOutcome& o) {
  if (o.frames == 0) {
    remove_empty_recording(o);
    return Fate::empty;
  }
  if (o.error) return Fate::failed;
  // The folder may have been deleted (or the disk unplugged) while the file was written.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(o.video_path, ec)) return Fate::gone;
  return Fate::saved;
}

// The file's fate and the status line; true when it is a saved recording. `cast_closed`: the
// desktop ended the sharing, which ends a recording as a stop does.
bool report_outcome(App& app, const recorder::RecordingOutcome& o, bool cast_closed) {
  switch (settle(o)) {
    case Fate::empty:
      set_status(app, o.error ? *o.error : text_for(app, HostText::nothing_recorded));
      return false;
    case Fate::failed:
      set_status(app, *o.error);
      return false;
    case Fate::gone:
      set_status(app, text_for(app, HostText::recording_file_gone) + o.video_path.string() + ")");
      return false;
    case Fate::saved:
      break;
  }
  std::string name = o.video_path.filename().string();
  if (name.empty()) name = "Tavrino.mp4";
  std::string ended = cast_closed ? ' ' + text_for(app, HostText::screen_share_ended) : std::string();
  set_status(app, text_for(app, HostText::saved) + name + sound_losses(app, o) + recording_warnings(app, o) + ended);
  return true;
}

}  // namespace

void finish_recording(App& app, std::optional<recorder::RecordingOutcome> outcome) {
  AppState& s = app.state();
  recorder::RecordingOutcome* given = outcome ? &*outcome : nullptr;
  // An outcome that belongs to no current session (already reported, or a newer recording
  // runs) changes nothing.
  if (given && (s.finished_recordings.count(given->video_path) != 0 || !s.session ||
                s.session->video_path != given->video_path))
    return;
  if (s.countdown_remaining != 0) {
    s.countdown_remaining = 0;
    routes::destroy_countdown_hud(app);
    app.shell().stop_countdown_timer();
    if (!given && !s.session) {
      // Stopped before it began: nothing starts, and the page stops counting.
      set_status(app, text_for(app, HostText::countdown_cancelled));
      routes::push_state(app);
    }
  }
  if (!given && s.screen_ask) {
    // Stopped while the desktop still asks: the question goes, and no recording starts.
    s.screen_ask.reset();
    set_status(app, text_for(app, HostText::screen_share_cancelled));
    routes::push_state(app);
  }
  if (!s.session) return;

  if (!given) {
    // Ask, and come back when the recorder has finished its file.
    if (s.session->stopping) return;
    s.session->stopping = true;
    routes::destroy_recording_overlays(app);
    s.session->recorder->request_stop();
    util::trace("stopping");
    return;
  }

  auto session = std::move(s.session);
  if (!session->stopping) routes::destroy_recording_overlays(app);
  // It posted its outcome as its last act, so joining does not wait.
  (void)session->recorder->join();
  // The stream's end is the sharing's end: the finished file is a recording like any other.
  const bool cast_closed = session->cast_closed || (outcome->error && *outcome->error == capture::k_cast_closed);
  if (cast_closed && outcome->error && *outcome->error == capture::k_cast_closed) outcome->error.reset();
  session->cast.reset();  // closes the portal's session
  s.paused = false;
  s.finished_recordings.insert(outcome->video_path);
  routes::teleprompter_recording_stopped(app);
  routes::set_recording_icon(app, false);

  const bool saved = report_outcome(app, *outcome, cast_closed);
  if (saved) {
    config::add_recent_file(s.config, outcome->video_path.string());
    app.save();
  }
  routes::push_state(app);
  app.shell().show_and_focus();
  std::error_code ec;
  if (saved && s.config.open_editor_after_stop && std::filesystem::is_regular_file(outcome->video_path, ec))
    open_editor(app, outcome->video_path);
  if (s.quit_after_recording) app.quit();
}

void finish_recording_before_exit(App& app) {
  AppState& s = app.state();
  auto session = std::move(s.session);
  if (!session) return;
  session->recorder->request_stop();
  const recorder::RecordingOutcome o = session->recorder->join();
  // With the display gone the recorder's own grabs fail as well, so it may have ended on that
  // error before our stop reached it: the file it finished is kept like any stopped recording.
  const Fate fate = settle(o);
  std::error_code ec;
  if (fate == Fate::saved || (fate == Fate::failed && std::filesystem::is_regular_file(o.video_path, ec))) {
    config::add_recent_file(s.config, o.video_path.string());
    app.save();
  }
}

void toggle_pause(App& app) {
  AppState& s = app.state();
  if (!s.session) return;
  s.paused = !s.paused;
  s.session->recorder->set_paused(s.paused);
  s.session->pause_clock->set_paused(s.paused);
  routes::recording_pause_changed(app);
  routes::teleprompter_recording_paused(app, s.paused);
  util::trace(s.paused ? "paused" : "resumed");
  // The caller (the pause_resume command) sends the tick and pushes the state.
}

}  // namespace tavrino::app
