#pragma once
// The hub of the main thread: internal messages, page commands, hotkeys, the 250 ms step, the
// countdown and closing. It reaches the desktop only through Shell, and the work of modules that
// are handed a job (recorder, overlays, tray, teleprompter, editor, updater, state push) through
// Hooks, whose defaults are the routes in routes.hpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/screencast.hpp"
#include "main/app_state.hpp"
#include "main/host_texts.hpp"
#include "main/shell.hpp"
#include "main/ui_command.hpp"
#include "recorder/recorder_thread.hpp"
#include "main/messages.hpp"

namespace tavrino::app {

class App;

enum class TrayItem { show, start_stop, pause_resume, quit };

struct Hooks {
  // Recording.
  std::function<void(App&)> start_recording;
  // Before a countdown: whether the target cannot be recorded (the status then says why).
  std::function<bool(App&)> refuse_target;
  std::function<void(App&, std::optional<recorder::RecordingOutcome> outcome)> finish_recording;
  std::function<void(App&)> toggle_pause;
  // Page pushes. push_settings follows a settings change: the state without the library.
  std::function<void(App&)> push_state;
  std::function<void(App&)> push_settings;
  std::function<void(App&)> push_tick;
  // Countdown number on screen, centred on (cx, cy).
  std::function<void(App&, std::uint32_t n, int cx, int cy)> show_countdown_hud;
  std::function<void(App&)> destroy_countdown_hud;
  // Tray icon and frame theme.
  std::function<std::vector<TrayItem>(App&)> take_tray_events;
  std::function<void(App&)> remove_tray_icon;
  std::function<void(App&)> apply_window_theme;
  // Overlays while recording.
  std::function<void(App&, const std::string& caption)> key_caption;
  std::function<void(App&, bool right, int x, int y)> click_ripple;
  std::function<void(App&)> toggle_draw;
  std::function<void(App&)> clear_drawing;
  std::function<void(App&)> open_region_selector;
  // Teleprompter.
  std::function<void(App&)> open_teleprompter_on_ready;
  std::function<void(App&)> close_teleprompter;
  std::function<void(App&)> teleprompter_config_changed;  // voice mode + contents, when visible
  std::function<void(App&)> teleprompter_voice_changed;   // canvas and bar told of voice state
  std::function<void(App&, std::int64_t word)> teleprompter_scroll_to_word;
  std::function<void(App&)> teleprompter_refresh_bar;
  std::function<void(App&)> teleprompter_save_bounds;
  std::function<void(App&)> teleprompter_fit_webviews;
  // Clip editor: opening on a file, and the trim, zoom and GIF jobs (one at a time; each
  // reports MSG_EDITOR_PROGRESS and exactly one MSG_EDITOR_DONE).
  std::function<void(App&, const std::filesystem::path&)> open_editor;
  std::function<void(App&, const UiCmd&)> start_editor_job;
  std::function<void(App&)> cancel_editor_job;  // the running job stops and removes its file
  // Self-update: the manual check (reports MSG_UPDATE_RESULT) and the verified install.
  std::function<void(App&)> start_update_check;
  std::function<void(App&, const AvailableUpdate&)> start_update_install;
  // The teleprompter's own commands (tp_toggle … tp_import_txt).
  std::function<void(App&, const UiCmd&)> teleprompter_command;
  // Speech add-on jobs (report MSG_ADDON_PROGRESS, MSG_ADDON_DONE, MSG_ADDON_UPDATE_INFO).
  std::function<void(App&)> start_addon_check;
  std::function<void(App&, bool force)> start_addon_download;
  std::function<void(App&)> addon_install_zip;
  std::function<void(App&)> addon_uninstall;
  // Shell actions on files, folders and addresses: copy_files, delete_files, open_folder,
  // open_url, play_external, pick_output_dir.
  std::function<void(App&, const UiCmd&)> shell_command;
};

Hooks default_hooks();

// How a Wayland desktop is asked for its screen, and the recorder's pieces for what it grants.
struct ScreencastPlatform {
  std::function<std::unique_ptr<capture::CastSession>(const capture::CastAsk&, capture::CastSession::Done,
                                                      capture::CastSession::Closed)>
      ask;
  std::function<recorder::RecorderPlatform(std::shared_ptr<const capture::ScreenCast>)> recorder_platform;
};

class App {
 public:
  App(config::AppConfig cfg, Shell& shell, Hooks hooks = default_hooks());

  AppState& state() { return state_; }
  Shell& shell() { return shell_; }

  void handle_message(Message m);
  void dispatch(const UiCmd& cmd);
  void on_hotkey(int id);
  void on_step_timer();       // every 250 ms
  void on_countdown_timer();  // every 1000 ms while counting down
  void on_close_request();    // the window's close
  void quit();                // the tray's Quit

  void begin_recording(std::optional<std::int64_t> target);
  // Back to the window's place and size from before the editor enlarged it.
  void close_editor();
  void fit_main_window(int width, int height);
  void save();  // a failure is the status line until a later save succeeds
  std::string language() const;
  // A host text in the interface language.
  std::string_view text(HostText t) const;

  // The desktop pieces the recorder thread uses; set once at start-up.
  void set_recorder_platform(recorder::RecorderPlatform p) { recorder_platform_ = std::move(p); }
  const recorder::RecorderPlatform& recorder_platform() const { return recorder_platform_; }
  // A Wayland desktop: the screen comes from the desktop portal, the recorder's pieces from its
  // grant. Set once at start-up; absent on X11.
  void set_screencast(ScreencastPlatform p) { screencast_ = std::move(p); }
  const std::optional<ScreencastPlatform>& screencast() const { return screencast_; }

  // Light (245, 245, 247) or dark (20, 21, 24) background as 0xRRGGBB.
  std::uint32_t background_rgb() const;

 private:
  bool recording_or_pending() const;
  void countdown_hud_at_first_monitor();
  // One handler per internal message.
  void on(PageCommand& m);
  void on(CountryFound& m);
  void on(RecordingEnded& m);
  void on(KeyCaption& m);
  void on(ClickRipple& m);
  void on(UpdateResult& m);
  void on(EditorProgress& m);
  void on(EditorDone& m);
  void on(VoiceActivity& m);
  void on(SpeechFallback& m);
  void on(SpeechWord& m);
  void on(SpeechWaiting& m);
  void on(AddonProgress& m);
  void on(AddonDone& m);
  void on(AddonUpdateChecked& m);
  void on(RegionPicked& m);
  void on(ShowMain& m);
  void on(PauseResume& m);
  void on(StopRecording& m);
  void on(ToggleDraw& m);
  void on(ClearDrawing& m);
  void on(TeleprompterMoved& m);
  void on(TeleprompterResized& m);
  void on(InstanceCommandReceived& m);

  AppState state_;
  Shell& shell_;
  Hooks hooks_;
  recorder::RecorderPlatform recorder_platform_;
  std::optional<ScreencastPlatform> screencast_;
};

// The string as a JSON string literal, for host-to-page calls.
std::string js_string(const std::string& s);

// Compact JSON for a host-to-page call: invalid UTF-8 (a path that is not UTF-8, say) is replaced
// rather than thrown, and U+2028/U+2029 are valid inside JS strings since ES2019.
template <typename J>
std::string page_json(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace tavrino::app
