#pragma once
// The application state of the main thread. No other thread touches it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "config/app_config.hpp"
#include "main/messages.hpp"
#include "main/placement.hpp"
#include "teleprompter_ui/teleprompter_rules.hpp"

namespace tavrino::capture {
class CastSession;
}

namespace tavrino::app {

// Owned by the modules that bring them; the state only holds them.
struct RecordingSession;
struct TeleprompterWindows;
struct CountdownHud;
struct TrayIcon;
struct EditorJobs;
struct TeleprompterVoice;
struct AddonJobs;
struct UpdateJobs;

// The status message. Every assignment is a new report, even of the text already there, so that
// the page shows each report once, where the person is; the serial tells reports apart.
class StatusLine : public std::string {
 public:
  StatusLine& operator=(std::string text) {
    std::string::operator=(std::move(text));
    ++serial_;
    return *this;
  }
  StatusLine& operator=(std::string_view text) { return *this = std::string(text); }
  StatusLine& operator=(const char* text) { return *this = std::string(text); }
  void clear() { *this = std::string(); }
  std::uint64_t serial() const { return serial_; }

 private:
  std::uint64_t serial_ = 0;
};

struct AppState {
  config::AppConfig config;
  StatusLine status_msg;
  std::uint64_t config_updates = 0;  // update_config commands applied: the page tells from it that its own are in
  // The last settings save's error while the file lags behind the settings in memory.
  std::string settings_error;
  teleprompter::VoiceState voice_state = teleprompter::VoiceState::idle;
  std::optional<std::string> scheduled_start;  // HH:MM
  std::optional<AvailableUpdate> available_update;
  std::shared_ptr<std::atomic<bool>> addon_cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> update_cancel = std::make_shared<std::atomic<bool>>(false);  // the install's
  std::optional<std::int64_t> pending_target_window;
  std::shared_ptr<RecordingSession> session;       // present exactly while recording
  // On a Wayland desktop: the portal's question while it is open (a recording starts when it
  // is answered).
  std::shared_ptr<capture::CastSession> screen_ask;
  std::shared_ptr<TeleprompterWindows> teleprompter;  // once first opened; kept till the end
  std::shared_ptr<TeleprompterVoice> teleprompter_voice;  // the voice worker and the follow script
  std::shared_ptr<AddonJobs> addon_jobs;  // the add-on threads, once one has run
  std::shared_ptr<UpdateJobs> update_jobs;  // the update threads, once one has run
  std::shared_ptr<CountdownHud> countdown_hud;
  std::shared_ptr<TrayIcon> tray_icon;
  std::shared_ptr<EditorJobs> editor_jobs;  // the job thread, once a job has run
  std::optional<Rect> editor_saved_rect;  // the window before the editor enlarged it
  std::uint32_t countdown_remaining = 0;
  // The page's last tick call: the step timer runs four times a second, the page shows seconds.
  std::string last_tick_call;
  bool editor_busy = false;
  bool teleprompter_scrolling = false;
  bool voice_speaking = false;
  bool addon_busy = false;
  bool update_installing = false;  // an install runs; a second one is refused
  bool page_ready_seen = false;
  bool paused = false;  // of the current recording
  bool quit_after_recording = false;  // Quit was asked while a recording was finishing
  std::set<std::filesystem::path> finished_recordings;  // of this run, each reported once
};

}  // namespace tavrino::app
