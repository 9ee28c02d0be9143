#include "main/app.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "config/app_config.hpp"
#include "main/messages.hpp"
#include "main/recording.hpp"
#include "main/snapshot.hpp"
#include "util/text.hpp"
#include "util/trace.hpp"

namespace tavrino::app {


std::string js_string(const std::string& s) { return page_json(nlohmann::json(s)); }

App::App(config::AppConfig cfg, Shell& shell, Hooks hooks) : shell_(shell), hooks_(std::move(hooks)) {
  state_.config = std::move(cfg);
}

std::string App::language() const { return config::effective_language(state_.config); }

std::string_view App::text(HostText t) const { return host_text(t, language_from(language())); }

std::uint32_t App::background_rgb() const {
  return config::effective_theme(state_.config) == "dark" ? 0x141518u : 0xF5F5F7u;
}

void App::save() {
  auto saved = config::save_config(state_.config);
  if (saved) {
    // The file holds everything again: a warning about it no longer holds.
    if (!state_.settings_error.empty() && state_.status_msg == state_.settings_error) state_.status_msg.clear();
    state_.settings_error.clear();
    return;
  }
  // The settings stay in memory and every later save writes them whole, so the next one that
  // succeeds catches up. The caller's push shows the warning.
  state_.settings_error = std::string(text(HostText::settings_not_saved)) + saved.error();
  state_.status_msg = state_.settings_error;
  util::trace("status " + state_.status_msg);
}

void App::fit_main_window(int width, int height) {
  auto rect = shell_.outer_rect();
  if (!rect) return;
  const Rect placed = fit_window_rect(*rect, shell_.dpi_scale(), width, height, shell_.monitors());
  shell_.move_resize(placed);
  if (util::trace_enabled())
    util::trace("placed " + std::to_string(placed.x) + "," + std::to_string(placed.y) + " " +
                std::to_string(placed.width) + "x" + std::to_string(placed.height));
}

void App::countdown_hud_at_first_monitor() {
  auto mons = shell_.monitors();
  const auto& m = mons.front();
  hooks_.show_countdown_hud(*this, state_.countdown_remaining, m.x + m.width / 2, m.y + m.height / 2);
}

void App::begin_recording(std::optional<std::int64_t> target) {
  if (state_.session || state_.screen_ask || state_.countdown_remaining != 0) return;
  state_.pending_target_window = target;
  if (state_.config.countdown_seconds == 0) {
    hooks_.start_recording(*this);
    return;
  }
  // A window that is not there is refused now, not after counting down for nothing.
  if (hooks_.refuse_target && hooks_.refuse_target(*this)) return;
  state_.countdown_remaining = state_.config.countdown_seconds;
  countdown_hud_at_first_monitor();
  hooks_.push_tick(*this);
  shell_.start_countdown_timer();
}

void App::on_countdown_timer() {
  if (state_.countdown_remaining <= 1) {
    state_.countdown_remaining = 0;
    hooks_.destroy_countdown_hud(*this);
    shell_.stop_countdown_timer();
    hooks_.start_recording(*this);
    return;
  }
  --state_.countdown_remaining;
  countdown_hud_at_first_monitor();
  hooks_.push_tick(*this);
}

void App::on_step_timer() {
  for (TrayItem item : hooks_.take_tray_events(*this)) {
    switch (item) {
      case TrayItem::show:
        shell_.show_and_focus();
        break;
      case TrayItem::start_stop:
        if (recording_or_pending()) hooks_.finish_recording(*this, std::nullopt);
        else begin_recording(std::nullopt);
        break;
      case TrayItem::pause_resume:
        dispatch(UiCmd{.action = Action::pause_resume});
        break;
      case TrayItem::quit:
        quit();
        return;
    }
  }
  if (state_.session) hooks_.push_tick(*this);
  if (state_.scheduled_start && shell_.local_time_hhmm() == *state_.scheduled_start) {
    state_.scheduled_start.reset();
    begin_recording(std::nullopt);
  }
}

// Start/Stop stops whatever is under way: a recording, the desktop's question, a countdown.
bool App::recording_or_pending() const {
  return state_.session || state_.screen_ask || state_.countdown_remaining != 0;
}

void App::quit() {
  // A countdown is cancelled; a recording is finished first, and its outcome comes back here.
  state_.quit_after_recording = state_.session != nullptr;
  hooks_.finish_recording(*this, std::nullopt);
  if (state_.session) return;
  shell_.destroy_window();
}

void App::on_hotkey(int id) {
  switch (id) {
    case 1:
      if (recording_or_pending()) hooks_.finish_recording(*this, std::nullopt);
      else begin_recording(std::nullopt);
      break;
    case 2:
      dispatch(UiCmd{.action = Action::pause_resume});
      break;
    case 3:
      dispatch(UiCmd{.action = Action::pick_region});
      break;
    default:
      break;
  }
}

void App::on_close_request() {
  if (state_.session) {
    shell_.hide();
    return;
  }
  shell_.stop_step_timer();
  shell_.stop_countdown_timer();
  if (auto r = shell_.outer_rect()) {
    hooks_.remove_tray_icon(*this);
    hooks_.close_teleprompter(*this);
    if (r->width >= 300 && r->height >= 300) {
      state_.config.window_bounds = config::WindowBounds{r->x, r->y, r->width, r->height};
      save();
    }
  }
  shell_.destroy_window();
}

void App::dispatch(const UiCmd& cmd) {
  if (util::trace_enabled()) util::trace("command " + std::string(action_name(cmd.action)));
  // The recorder still writes the file being recorded: trashing, playing or editing it now would
  // leave the recording writing into a file the person no longer has.
  auto names_recording = [this](const std::vector<std::string>& paths) {
    if (!state_.session) return false;
    const std::string recording = state_.session->video_path.string();
    return std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return is_recording_file(p, recording); });
  };
  auto refuse_recording_file = [this] {
    state_.status_msg = std::string(text(HostText::file_being_recorded));
    util::trace("status " + state_.status_msg);
    hooks_.push_state(*this);
  };
  switch (cmd.action) {
    case Action::ready:
      hooks_.push_state(*this);
      if (!state_.page_ready_seen) {
        state_.page_ready_seen = true;
        if (state_.config.teleprompter_enabled && !util::trim(state_.config.teleprompter_text).empty())
          hooks_.open_teleprompter_on_ready(*this);
      }
      break;
    case Action::update_config:
      config::apply_config_patch(state_.config, cmd.patch);
      ++state_.config_updates;
      save();
      hooks_.apply_window_theme(*this);
      shell_.repaint();
      hooks_.teleprompter_config_changed(*this);
      // A slider sends one of these per movement: answering each with the whole library would
      // bury the page in rescans of a list no setting changes.
      hooks_.push_settings(*this);
      break;
    case Action::pick_region:
      hooks_.open_region_selector(*this);
      break;
    case Action::start_record:
      begin_recording(cmd.window_hwnd);
      break;
    case Action::pause_resume:
      if (state_.session) {
        hooks_.toggle_pause(*this);
        hooks_.push_tick(*this);
        hooks_.push_state(*this);
      }
      break;
    case Action::stop_record:
      hooks_.finish_recording(*this, std::nullopt);
      break;
    case Action::window_drag:
      shell_.begin_move_drag();
      break;
    case Action::window_minimize:
      shell_.minimize();
      break;
    case Action::window_close:
      shell_.request_close();
      break;
    case Action::resize_window:
      fit_main_window(std::clamp(cmd.width, 440, 1280), std::clamp(cmd.height, 560, 960));
      break;
    case Action::toggle_schedule:
      if (cmd.enabled && !cmd.time_hhmm.empty()) state_.scheduled_start = cmd.time_hhmm;
      else state_.scheduled_start.reset();
      break;
    case Action::refresh_devices:
    case Action::refresh_library:
      hooks_.push_state(*this);  // the snapshot enumerates and rescans every time
      break;
    case Action::delete_files:
    case Action::play_external:
      if (names_recording(cmd.action == Action::delete_files ? cmd.paths : std::vector{cmd.path})) {
        refuse_recording_file();
        break;
      }
      hooks_.shell_command(*this, cmd);
      break;
    case Action::pick_output_dir:
    case Action::copy_files:
    case Action::open_folder:
    case Action::open_url:
      hooks_.shell_command(*this, cmd);
      break;
    case Action::open_editor: {
      if (names_recording({cmd.path})) {
        refuse_recording_file();
        break;
      }
      std::error_code ec;
      if (std::filesystem::is_regular_file(cmd.path, ec)) hooks_.open_editor(*this, cmd.path);
      break;
    }
    case Action::close_editor:
      close_editor();
      break;
    case Action::editor_trim:
    case Action::editor_auto_zoom:
    case Action::editor_export_gif:
      // One job at a time: a second one while the first runs is dropped; MSG_EDITOR_DONE clears it.
      if (state_.editor_busy) break;
      if (names_recording({cmd.path})) {
        // The editor view waits for a job's end: it gets one, with the reason.
        if (shell_.has_webview())
          shell_.evaluate_in_page("window.__tavrino && window.__tavrino.editorDone(false, " +
                                  js_string(std::string(text(HostText::file_being_recorded))) + ", '');");
        refuse_recording_file();
        break;
      }
      state_.editor_busy = true;
      hooks_.start_editor_job(*this, cmd);
      break;
    case Action::check_update:
      hooks_.start_update_check(*this);
      break;
    case Action::apply_update: {
      if (!state_.available_update) break;
      const AvailableUpdate update = *state_.available_update;
      state_.status_msg = std::string(text(HostText::downloading_update));
      hooks_.push_state(*this);
      hooks_.start_update_install(*this, update);
      break;
    }
    case Action::tp_toggle:
    case Action::tp_open_tab:
    case Action::tp_bar_ready:
    case Action::tp_canvas_ready:
    case Action::tp_bar_drag:
    case Action::tp_toggle_play:
    case Action::tp_reset:
    case Action::tp_reached_end:
    case Action::tp_set_speed:
    case Action::tp_set_opacity:
    case Action::tp_toggle_lock:
    case Action::tp_cycle_mode:
    case Action::tp_open_editor:
    case Action::tp_resize:
    case Action::tp_close:
    case Action::tp_save_script:
    case Action::tp_import_txt:
    case Action::tp_move_to_monitor:
      hooks_.teleprompter_command(*this, cmd);
      break;
    case Action::addon_check_updates:
      state_.config.teleprompter_addon_manifest_url = cmd.manifest_url;
      save();
      hooks_.start_addon_check(*this);
      break;
    case Action::addon_download:
      if (state_.addon_busy) break;
      state_.addon_busy = true;
      state_.addon_cancel->store(false);
      state_.config.teleprompter_addon_manifest_url = cmd.manifest_url;
      save();
      hooks_.push_state(*this);
      hooks_.start_addon_download(*this, cmd.force);
      break;
    case Action::addon_cancel_download:
      state_.addon_cancel->store(true);
      break;
    case Action::cancel_update:
      state_.update_cancel->store(true);  // the install reports, and the banner offers the update again
      break;
    case Action::addon_install_zip:
      hooks_.addon_install_zip(*this);
      break;
    case Action::addon_uninstall:
      hooks_.addon_uninstall(*this);
      break;
    case Action::editor_cancel:
      if (state_.editor_busy) hooks_.cancel_editor_job(*this);
      break;
  }
  // Every command has its case above: the compiler refuses a new one that has none.
}

void App::close_editor() {
  if (auto saved = std::exchange(state_.editor_saved_rect, std::nullopt)) {
    shell_.move_resize(Rect{saved->x, saved->y, std::max(saved->width, 400), std::max(saved->height, 480)});
    return;
  }
  fit_main_window(520, 705);
}

void App::handle_message(Message m) {
  std::visit([this](auto& msg) { on(msg); }, m);
}

void App::on(PageCommand& m) {
  auto cmd = parse_ui_command(m.text);
  if (!cmd) {
    util::trace("command dropped");
    return;
  }
  dispatch(*cmd);
}

void App::on(CountryFound& m) {
  state_.config.cached_country = m.country;
  save();
  hooks_.push_state(*this);
}

void App::on(RecordingEnded& m) { hooks_.finish_recording(*this, std::move(m.outcome)); }

void App::on(KeyCaption& m) { hooks_.key_caption(*this, m.caption); }

void App::on(ClickRipple& m) { hooks_.click_ripple(*this, m.right, m.x, m.y); }

void App::on(UpdateResult& m) {
  if (m.install) {
    state_.update_installing = false;
    if (auto* err = std::get_if<std::string>(&m.outcome)) {
      state_.status_msg = *err;
      util::trace("status " + *err);
    } else {
      // Staged: the swap waits for this process to end. A recording is finished first.
      quit();
      return;
    }
  } else if (std::holds_alternative<UpToDate>(m.outcome)) {
    if (m.manual) state_.status_msg = std::string(text(HostText::latest_version));
  } else if (auto* err = std::get_if<std::string>(&m.outcome)) {
    if (m.manual) state_.status_msg = *err;
  } else {
    state_.available_update = std::get<AvailableUpdate>(m.outcome);
  }
  hooks_.push_state(*this);
}

void App::on(EditorProgress& m) {
  if (shell_.has_webview())
    shell_.evaluate_in_page("window.__tavrino && window.__tavrino.editorProgress(" +
                            std::to_string(std::clamp<std::int64_t>(m.percent, 0, 100)) + ");");
}

void App::on(EditorDone& m) {
  state_.editor_busy = false;
  if (!m.ok) {
    if (shell_.has_webview())
      shell_.evaluate_in_page("window.__tavrino && window.__tavrino.editorDone(false, " + js_string(m.text) + ", '');");
  } else {
    config::add_recent_file(state_.config, m.text);
    save();
    if (shell_.has_webview())
      shell_.evaluate_in_page("window.__tavrino && window.__tavrino.editorDone(true, '', " + js_string(m.text) + ");");
  }
  hooks_.push_state(*this);
}

void App::on(VoiceActivity& m) {
  state_.voice_speaking = m.speaking;
  state_.voice_state = state_.voice_speaking ? teleprompter::VoiceState::speaking : teleprompter::VoiceState::waiting;
  if (state_.teleprompter) hooks_.teleprompter_voice_changed(*this);
}

void App::on(SpeechFallback& m) {
  state_.config.teleprompter_sync_mode = config::SyncMode::timed;
  save();
  hooks_.teleprompter_config_changed(*this);
  util::trace("status " + m.text);
  state_.status_msg = m.text;
  hooks_.push_state(*this);
}

void App::on(SpeechWord& m) {
  state_.voice_state = teleprompter::VoiceState::speaking;
  if (state_.teleprompter) {
    hooks_.teleprompter_scroll_to_word(*this, m.word);
    hooks_.teleprompter_refresh_bar(*this);
  }
}

void App::on(SpeechWaiting&) {
  state_.voice_state = teleprompter::VoiceState::waiting;
  if (state_.teleprompter) hooks_.teleprompter_refresh_bar(*this);
}

void App::on(AddonProgress& m) {
  if (shell_.has_webview())
    shell_.evaluate_in_page("window.__tavrino && window.__tavrino.addonProgress(" + page_json(m.value) + ");");
}

void App::on(AddonDone& m) {
  state_.addon_busy = false;
  state_.status_msg = m.error ? *m.error : std::string(text(HostText::speech_pack_installed));
  util::trace("status " + state_.status_msg);
  hooks_.push_state(*this);
}

void App::on(AddonUpdateChecked& m) {
  if (!m.info || !shell_.has_webview()) return;
  nlohmann::ordered_json j;
  j["source"] = m.info->source;
  j["has_update"] = m.info->has_update;
  j["needs_install"] = m.info->needs_install;
  j["engine_version"] = m.info->engine_version;
  j["model_version"] = m.info->model_version;
  shell_.evaluate_in_page("window.__tavrino && window.__tavrino.addonUpdateCheck(" + page_json(j) + ");");
}

void App::on(RegionPicked& m) {
  state_.config.capture_mode = config::CaptureMode::region;
  state_.config.region = m.region;
  save();
  hooks_.push_state(*this);
  shell_.show_and_focus();
}

void App::on(ShowMain&) { shell_.show_and_focus(); }
void App::on(PauseResume&) { dispatch(UiCmd{.action = Action::pause_resume}); }
void App::on(StopRecording&) { hooks_.finish_recording(*this, std::nullopt); }
void App::on(ToggleDraw&) { hooks_.toggle_draw(*this); }
void App::on(ClearDrawing&) { hooks_.clear_drawing(*this); }
void App::on(TeleprompterMoved&) {
  if (state_.teleprompter) hooks_.teleprompter_save_bounds(*this);
}
void App::on(TeleprompterResized&) {
  if (state_.teleprompter) {
    hooks_.teleprompter_fit_webviews(*this);
    hooks_.teleprompter_save_bounds(*this);
  }
}

// Another tavrino process (the command line, a second start) acts as the hotkeys do.
void App::on(InstanceCommandReceived& m) {
  switch (m.command) {
    case InstanceCommand::show:
      shell_.show_and_focus();
      break;
    case InstanceCommand::toggle_recording:
      on_hotkey(1);
      break;
    case InstanceCommand::stop_recording:
      hooks_.finish_recording(*this, std::nullopt);
      break;
    case InstanceCommand::pause_recording:
      on_hotkey(2);
      break;
    case InstanceCommand::pick_region:
      on_hotkey(3);
      break;
  }
}

util::MessageQueue<Message>& main_queue() {
  // Never destroyed: a worker may still post while the process exits.
  static auto* const q = new util::MessageQueue<Message>();
  return *q;
}

void post_to_main(Message m) { main_queue().post(std::move(m)); }

}  // namespace tavrino::app
