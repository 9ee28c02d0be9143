/*
 * Runs the teleprompter's bar and canvas windows and the voice worker that drives them. Page
 * commands enter through handle_teleprompter_command and recording events through the routes; both
 * change AppState, then bring the worker, the two pages and the main page into line with it. The
 * order matters: scrolling and sync mode are set first, update_voice_mode derives the voice state
 * from them, and push_teleprompter_state sends the result. Worker and window callbacks only post
 * messages, so they change no state themselves.
 */
#include "main/teleprompter_host.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "main/messages.hpp"
#include "main/routes.hpp"
#include "main/shell_actions.hpp"
#include "speech_sync/addon_status.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

using teleprompter::TpPage;
using Json = nlohmann::ordered_json;

constexpr const char* k_open_script_tab = "window.__tavrino && window.__tavrino.openTab('script');";

// Null until open_teleprompter has made the windows and again after close_teleprompter, so callers
// test it. Hidden windows still count as open.
teleprompter::TeleprompterWindows* windows_of(App& app) {
  auto& tp = app.state().teleprompter;
  return tp ? tp->ui.get() : nullptr;
}

// Made on first use and then kept, apart from the windows: the voice object outlives their
// closing.
TeleprompterVoice& voice_of(App& app) {
  auto& v = app.state().teleprompter_voice;
  if (!v) v = std::make_shared<TeleprompterVoice>();
  return *v;
}

// Without windows the script is dropped, not queued. Nothing is lost, as each page gets the whole
// state when it reports ready.
void evaluate(App& app, TpPage page, const std::string& script) {
  if (auto* ui = windows_of(app)) ui->evaluate(page, script);
}

void canvas_voice_speaking(App& app, bool speaking) {
  evaluate(app, TpPage::canvas,
           std::string("window.__tpCanvas && window.__tpCanvas.setVoiceSpeaking(") + (speaking ? "true" : "false") + ");");
}

bool addon_ready(App& app) {
  return speech::addon_status(speech::addon_root(), app.state().config.teleprompter_speech_lang).ready;
}

void main_hydrate(App& app) { routes::push_state(app); }

// Only records the text; the main page sees it with a later state push.
void set_status(App& app, std::string text) {
  util::trace("status " + text);
  app.state().status_msg = std::move(text);
}

// The window is raised even without a webview; only the tab change needs the page.
void lead_to_script_tab(App& app) {
  app.shell().show_and_focus();
  if (app.shell().has_webview()) app.shell().evaluate_in_page(k_open_script_tab);
}

// Each callback turns its report into a message for the main window, so App is not touched from
// the worker's side.
speech::VoiceEvents voice_events() {
  return speech::VoiceEvents{
      .activity = [](bool speaking) { post_to_main(VoiceActivity{speaking}); },
      .fallback = [](std::string text) { post_to_main(SpeechFallback{std::move(text)}); },
      .word = [](std::size_t word) { post_to_main(SpeechWord{static_cast<std::int64_t>(word)}); },
      .waiting = [] { post_to_main(SpeechWaiting{}); },
  };
}

// The window's own close becomes the same tp_close command a page would send, so both ways of
// closing run the same steps.
teleprompter::WindowEvents window_events() {
  return teleprompter::WindowEvents{
      .moved = [] { post_to_main(TeleprompterMoved{}); },
      .resized = [] { post_to_main(TeleprompterResized{}); },
      .close = [] { post_to_main(PageCommand{R"({"action":"tp_close"})"}); },
  };
}

Rect virtual_screen(App& app) { return app.shell().virtual_screen(); }

// A cancelled dialog, a file that cannot be opened or a read error each return early and leave the
// script as it was.
void import_script(App& app) {
  auto picked = app.shell().desk().pick_file("Import script", "Script Text / Markdown", {"txt", "md"});
  if (!picked) return;
  std::ifstream in(*picked, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  // An empty file sets the fail bit on bytes, not on in, so it passes the check below and
  // script_after_import decides what becomes of it.
  bytes << in.rdbuf();
  if (in.bad()) return;
  auto text = teleprompter::script_after_import(app.state().config.teleprompter_text, bytes.str());
  if (!text) return;
  app.state().config.teleprompter_text = std::move(*text);
  app.save();
  main_hydrate(app);
}

// Onto another monitor (one a Wayland monitor recording does not show): the saved bounds move,
// and the windows with them when they are open.
void move_to_monitor(App& app, std::uint32_t index) {
  AppState& s = app.state();
  const auto monitors = app.shell().monitors();
  // Matched by the monitor's own index, not by its place in the list. An index that is gone, say
  // after a monitor was unplugged, changes nothing.
  auto it = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return m.index == index; });
  if (it == monitors.end()) return;
  s.config.teleprompter_bounds = teleprompter::bounds_on_monitor(s.config.teleprompter_bounds, *it);
  app.save();
  const auto& b = s.config.teleprompter_bounds;
  // Does nothing when the windows are closed; the saved bounds then apply at the next opening.
  layout_teleprompter(app, b.x, b.y, b.width, b.height);
  util::trace("teleprompter moved to monitor " + std::to_string(index));
  main_hydrate(app);
}

void save_script(App& app, const UiCmd& cmd) {
  AppState& s = app.state();
  // The patch goes in first, because the checks below read the sync mode and the speech language
  // it may have changed.
  config::apply_config_patch(s.config, cmd.patch);
  if (cmd.show_overlay) {
    // Speech following needs the add-on. Without it the mode falls back to timed, and the status
    // says so, so that the script can still be shown.
    if (s.config.teleprompter_sync_mode == config::SyncMode::speech_follow && !addon_ready(app)) {
      s.config.teleprompter_sync_mode = config::SyncMode::timed;
      set_status(app, std::string(app.text(HostText::addon_missing_on_show)));
    }
    s.config.teleprompter_enabled = true;
    app.save();
    if (open_teleprompter(app)) {
      show_teleprompter(app);
      // Comes before the push, which sends the voice state set here. The push then resets the
      // position, as the text may be new.
      update_voice_mode(app);
      push_teleprompter_state(app, true);
    }
  } else {
    s.config.teleprompter_enabled = false;
    app.save();
    hide_teleprompter(app);
  }
  main_hydrate(app);
}

void toggle(App& app, bool enabled) {
  AppState& s = app.state();
  // A blank script cannot be shown: the setting is stored as off and the script tab opened
  // instead. The push at the end then tells the main page that the switch is off.
  if (enabled && teleprompter::script_blank(s.config.teleprompter_text)) {
    s.config.teleprompter_enabled = false;
    app.save();
    if (app.shell().has_webview()) app.shell().evaluate_in_page(k_open_script_tab);
  } else if (enabled) {
    s.config.teleprompter_enabled = true;
    app.save();
    if (open_teleprompter(app)) {
      show_teleprompter(app);
      push_teleprompter_state(app, false);
    }
  } else {
    s.config.teleprompter_enabled = false;
    app.save();
    hide_teleprompter(app);
  }
  main_hydrate(app);
}

void cycle_mode(App& app) {
  AppState& s = app.state();
  const auto step = teleprompter::next_sync_mode(s.config.teleprompter_sync_mode, addon_ready(app));
  // The step carries both the next mode and whether the add-on was missing. The mode is taken
  // either way; a missing add-on also sets a status and leads to the script tab.
  if (step.addon_missing) {
    set_status(app, std::string(app.text(HostText::addon_missing_on_cycle)));
    lead_to_script_tab(app);
  }
  s.config.teleprompter_sync_mode = step.mode;
  app.save();
  update_voice_mode(app);
  push_teleprompter_state(app, false);
  main_hydrate(app);
}

void toggle_lock(App& app) {
  AppState& s = app.state();
  s.config.teleprompter_click_through = !s.config.teleprompter_click_through;
  // The windows take the new lock at once if they exist; otherwise open_teleprompter passes the
  // stored setting when it makes them.
  if (auto* ui = windows_of(app)) ui->set_click_through(s.config.teleprompter_click_through);
  app.save();
  push_teleprompter_state(app, false);
  main_hydrate(app);
}

void close(App& app) {
  AppState& s = app.state();
  s.config.teleprompter_enabled = false;
  // Cleared before update_voice_mode, which decides from this flag which worker to run.
  s.teleprompter_scrolling = false;
  update_voice_mode(app);
  // Hidden, not destroyed, so the next opening finds the windows ready.
  if (auto* ui = windows_of(app)) ui->hide();
  app.save();
  main_hydrate(app);
}

void reset_follow_position(App& app) {
  if (auto& v = app.state().teleprompter_voice; v && v->follow) {
    // The speech worker shares this script, so the position is written under its mutex. The words
    // stay as they are, and without an earlier speech run there is nothing to reset.
    std::lock_guard lock(v->follow->mutex);
    v->follow->script.position = 0;
  }
}

}  // namespace

Json bar_state_json(const AppState& s) {
  Json j;
  j["lang"] = config::effective_language(s.config);
  j["scrolling"] = s.teleprompter_scrolling;
  j["speed"] = s.config.teleprompter_speed;
  j["opacity"] = s.config.teleprompter_opacity;
  j["clickThrough"] = s.config.teleprompter_click_through;
  j["syncMode"] = config::choice_name(s.config.teleprompter_sync_mode);
  j["voiceState"] = teleprompter::voice_state_name(s.voice_state);
  return j;
}

Json canvas_state_json(const AppState& s, bool reset_pos) {
  Json j;
  j["text"] = s.config.teleprompter_text;
  j["speed"] = s.config.teleprompter_speed;
  j["opacity"] = s.config.teleprompter_opacity;
  j["fontSize"] = s.config.teleprompter_font_size;
  j["clickThrough"] = s.config.teleprompter_click_through;
  j["scrolling"] = s.teleprompter_scrolling;
  j["syncMode"] = config::choice_name(s.config.teleprompter_sync_mode);
  j["voiceSpeaking"] = s.voice_speaking;
  // Not part of the stored state: each push says for itself whether the canvas should go back to
  // the start.
  j["resetPos"] = reset_pos;
  return j;
}

// Returns true at once when the windows exist, so callers may ask every time. It does not show
// them; that is show_teleprompter's part.
bool open_teleprompter(App& app) {
  AppState& s = app.state();
  if (s.teleprompter) return true;
  const config::WindowBounds bounds = s.config.teleprompter_bounds;
  // The windows start from provisional rectangles, and layout_teleprompter places them once they
  // exist.
  auto made = app.shell().create_teleprompter(teleprompter::provisional_windows(bounds),
                                              s.config.teleprompter_click_through, app.shell().dpi_scale(),
                                              window_events());
  if (!made) {
    set_status(app, made.error());
    return false;
  }
  // Stored before the layout, which finds the windows through the app state and would otherwise
  // return without placing them.
  s.teleprompter = std::make_shared<TeleprompterWindows>(TeleprompterWindows{std::move(*made)});
  layout_teleprompter(app, bounds.x, bounds.y, bounds.width, bounds.height);
  util::trace("teleprompter created");
  return true;
}

void show_teleprompter(App& app) {
  if (auto* ui = windows_of(app)) {
    ui->show();
    util::trace("teleprompter shown");
  }
}

void hide_teleprompter(App& app) {
  // Scrolling ends first, so that update_voice_mode picks the worker for a teleprompter at rest.
  app.state().teleprompter_scrolling = false;
  update_voice_mode(app);
  if (auto* ui = windows_of(app)) {
    ui->hide();
    util::trace("teleprompter hidden");
  }
}

// Sends the whole state to both pages. Pass true for reset_pos when the script or the page is new,
// false when the reader should keep their place.
void push_teleprompter_state(App& app, bool reset_pos) {
  if (!windows_of(app)) return;
  const AppState& s = app.state();
  evaluate(app, TpPage::bar, "window.__tpBar && window.__tpBar.hydrate(" + page_json(bar_state_json(s)) + ");");
  evaluate(app, TpPage::canvas,
           "window.__tpCanvas && window.__tpCanvas.hydrate(" + page_json(canvas_state_json(s, reset_pos)) + ");");
}

void push_voice_state(App& app) {
  Json j;
  j["voiceState"] = teleprompter::voice_state_name(app.state().voice_state);
  evaluate(app, TpPage::bar, "window.__tpBar && window.__tpBar.hydrate(" + page_json(j) + ");");
}

// Call this after any change to scrolling, sync mode, audio device, speech language or script. It
// replaces the worker even when the mode is the same, which is how a new device or language takes
// effect.
void update_voice_mode(App& app) {
  AppState& s = app.state();
  TeleprompterVoice& voice = voice_of(app);
  // The old worker must be gone before the shared script is rewritten below and a new worker
  // starts, so two never run side by side.
  voice.worker.reset();  // stops and joins the running one
  // The stopped worker can no longer report silence, so the flag is cleared here.
  s.voice_speaking = false;
  const auto decision = teleprompter::decide_voice_mode(s.teleprompter_scrolling, s.config.teleprompter_sync_mode);
  s.voice_state = decision.voice_state;
  if (decision.canvas_silence) canvas_voice_speaking(app, false);
  push_voice_state(app);
  switch (decision.worker) {
    case teleprompter::VoiceWorker::none:
      break;
    case teleprompter::VoiceWorker::voice_activity:
      voice.worker = speech::VoiceWorker::start_voice_activity(s.config.audio_device,
                                                               teleprompter::k_voice_level_threshold, voice_events());
      break;
    case teleprompter::VoiceWorker::speech: {
      if (!voice.follow) voice.follow = std::make_shared<speech::SharedFollowScript>();
      {
        std::lock_guard lock(voice.follow->mutex);
        voice.follow->script.words = speech::tokenize_script(s.config.teleprompter_text);
        // Each start in speech mode begins at the first word, so pausing and playing again also
        // returns to the start of the word list.
        voice.follow->script.position = 0;
      }
      voice.worker = speech::VoiceWorker::start_speech_follow(s.config.audio_device, s.config.teleprompter_speech_lang,
                                                              speech::addon_root(), voice.follow, voice_events());
      break;
    }
  }
  util::trace(std::string("voice mode ") + std::string(teleprompter::voice_state_name(s.voice_state)));
}

void layout_teleprompter(App& app, int x, int y, int width, int height) {
  auto* ui = windows_of(app);
  if (!ui) return;
  // One rectangle for the teleprompter becomes two, for bar and canvas, worked out from the scale
  // and the virtual screen.
  const auto placed = teleprompter::layout_windows(x, y, width, height, app.shell().dpi_scale(), virtual_screen(app));
  ui->place(placed);
  // The test spares building the text when tracing is off.
  if (util::trace_enabled())
    util::trace("teleprompter placed " + std::to_string(placed.bar.x) + "," + std::to_string(placed.bar.y) + " " +
                std::to_string(placed.canvas.width) + "x" + std::to_string(placed.canvas.height));
}

void save_teleprompter_bounds(App& app) {
  auto* ui = windows_of(app);
  if (!ui) return;
  // When the window positions cannot be read, the saved bounds stay as they were.
  auto rects = ui->rects();
  if (!rects) return;
  app.state().config.teleprompter_bounds =
      teleprompter::bounds_from_windows(rects->bar, rects->canvas, app.shell().dpi_scale());
  app.save();
}

void handle_teleprompter_command(App& app, const UiCmd& cmd) {
  AppState& s = app.state();
  switch (cmd.action) {
    case Action::tp_toggle:
      toggle(app, cmd.enabled);
      return;
    case Action::tp_open_tab:
    case Action::tp_open_editor:
      lead_to_script_tab(app);
      return;
    case Action::tp_bar_ready:
    case Action::tp_canvas_ready:
      // Either page may load first, and each report sends the state to both, so the later one also
      // gets everything it needs.
      push_teleprompter_state(app, true);
      return;
    case Action::tp_bar_drag:
      if (auto* ui = windows_of(app)) {
        ui->begin_bar_drag();
        util::trace("teleprompter drag");
      }
      return;
    case Action::tp_toggle_play:
      s.teleprompter_scrolling = !s.teleprompter_scrolling;
      update_voice_mode(app);
      push_teleprompter_state(app, false);
      return;
    case Action::tp_reset:
      // The worker's position and the canvas go back together; resetting the canvas alone would
      // leave speech following at the old word.
      reset_follow_position(app);
      evaluate(app, TpPage::canvas, "window.__tpCanvas && window.__tpCanvas.reset();");
      return;
    case Action::tp_reached_end:
      // The canvas has run out of text: scrolling stops, and with it the need for a voice worker.
      s.teleprompter_scrolling = false;
      update_voice_mode(app);
      push_teleprompter_state(app, false);
      return;
    case Action::tp_set_speed:
      // Clamped before it is stored, so the file and the pages get the same limited value; opacity
      // is treated alike.
      s.config.teleprompter_speed = teleprompter::clamp_speed(cmd.value);
      app.save();
      push_teleprompter_state(app, false);
      main_hydrate(app);
      return;
    case Action::tp_set_opacity:
      s.config.teleprompter_opacity = teleprompter::clamp_opacity(cmd.value);
      app.save();
      push_teleprompter_state(app, false);
      main_hydrate(app);
      return;
    case Action::tp_toggle_lock:
      toggle_lock(app);
      return;
    case Action::tp_cycle_mode:
      cycle_mode(app);
      return;
    case Action::tp_resize:
      if (auto* ui = windows_of(app)) {
        // The bar's current corner stays fixed while the size changes. Nothing is saved in this
        // step.
        if (auto rects = ui->rects()) layout_teleprompter(app, rects->bar.x, rects->bar.y, cmd.width, cmd.height);
      }
      return;
    case Action::tp_close:
      close(app);
      return;
    case Action::tp_save_script:
      save_script(app, cmd);
      return;
    case Action::tp_import_txt:
      import_script(app);
      return;
    case Action::tp_move_to_monitor:
      move_to_monitor(app, cmd.value);
      return;
    default:
      return;  // the dispatcher sends only the teleprompter's commands
  }
}

void stop_voice_worker(App& app) {
  // Reads the pointer directly, not through voice_of, so stopping does not create a voice object
  // just to find it idle.
  if (auto& v = app.state().teleprompter_voice) v->worker.reset();
}

namespace routes {

void open_teleprompter_on_ready(App& app) {
  if (open_teleprompter(app)) {
    show_teleprompter(app);
    push_teleprompter_state(app, true);
  }
}

void close_teleprompter(App& app) {
  // The worker is joined before the windows are let go.
  stop_voice_worker(app);
  app.state().teleprompter.reset();
}

void teleprompter_config_changed(App& app) {
  auto* ui = windows_of(app);
  if (!ui) return;
  // The canvas's input shape follows the setting at once, hidden or not, as the bar's lock does.
  ui->set_click_through(app.state().config.teleprompter_click_through);
  // Hidden windows get no worker and no push. For visible ones the worker is restarted, so a
  // changed device or language is picked up.
  if (!ui->visible()) return;
  update_voice_mode(app);
  push_teleprompter_state(app, false);
}

// Sends what the app state already holds, so voice_speaking and voice_state must be updated before
// this call.
void teleprompter_voice_changed(App& app) {
  util::trace(app.state().voice_speaking ? "voice speaking" : "voice silent");
  canvas_voice_speaking(app, app.state().voice_speaking);
  push_voice_state(app);
}

void teleprompter_scroll_to_word(App& app, std::int64_t word) {
  if (util::trace_enabled()) util::trace("speech word " + std::to_string(word));
  evaluate(app, TpPage::canvas, "window.__tpCanvas && window.__tpCanvas.scrollToWord(" + std::to_string(word) + ");");
}

void teleprompter_refresh_bar(App& app) { push_voice_state(app); }
void teleprompter_save_bounds(App& app) { save_teleprompter_bounds(app); }
// Each webview is its window's only child: the toolkit keeps it at the window's size.
void teleprompter_fit_webviews(App&) {}

void teleprompter_command(App& app, const UiCmd& cmd) { handle_teleprompter_command(app, cmd); }

void teleprompter_recording_started(App& app) {
  AppState& s = app.state();
  // Both conditions are needed: a teleprompter switched on but without a script stays closed.
  if (!s.config.teleprompter_enabled || teleprompter::script_blank(s.config.teleprompter_text)) return;
  if (!open_teleprompter(app)) return;
  show_teleprompter(app);
  // Without auto start the windows only appear, and scrolling is left as it was.
  if (s.config.teleprompter_auto_start) {
    s.teleprompter_scrolling = true;
    update_voice_mode(app);
  }
  push_teleprompter_state(app, false);
}

void teleprompter_recording_paused(App& app, bool paused) {
  AppState& s = app.state();
  auto* ui = windows_of(app);
  // Pausing steers the scrolling only where auto start tied it to the recording; otherwise the
  // person's own play state stands.
  if (!ui || !ui->visible() || !s.config.teleprompter_auto_start) return;
  s.teleprompter_scrolling = !paused;
  update_voice_mode(app);
  push_teleprompter_state(app, false);
}

void teleprompter_recording_stopped(App& app) {
  AppState& s = app.state();
  // Stops scrolling whether auto start or the person began it. The windows stay open.
  if (!s.teleprompter_scrolling) return;
  s.teleprompter_scrolling = false;
  update_voice_mode(app);
  push_teleprompter_state(app, false);
}

}  // namespace routes

}  // namespace tavrino::app
