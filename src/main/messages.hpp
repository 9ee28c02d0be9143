#pragma once
// The main window's internal messages: WM_APP (0x8000) plus an offset as their numbers, each a
// type of its own carried by value.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "config/app_config.hpp"
#include "main/instance_commands.hpp"
#include "recorder/recorder_thread.hpp"
#include "updater/update_rules.hpp"
#include "util/posted_message.hpp"

namespace tavrino::app {

enum Msg : std::uint32_t {
  MSG_PAGE_COMMAND = 32769,
  MSG_COUNTRY_FOUND = 32770,
  MSG_RECORDING_ENDED = 32771,
  MSG_KEY_CAPTION = 32772,
  MSG_CLICK_RIPPLE = 32773,
  MSG_UPDATE_RESULT = 32774,
  MSG_EDITOR_PROGRESS = 32775,
  MSG_EDITOR_DONE = 32776,
  MSG_VOICE_ACTIVITY = 32777,
  MSG_SPEECH_FALLBACK = 32778,
  MSG_SPEECH_WORD = 32779,
  MSG_SPEECH_WAITING = 32780,
  MSG_ADDON_PROGRESS = 32781,
  MSG_ADDON_DONE = 32782,
  MSG_ADDON_UPDATE_INFO = 32783,
  MSG_REGION_PICKED = 32799,
  MSG_SHOW_MAIN = 32800,
  MSG_PAUSE_RESUME = 32801,
  MSG_STOP_RECORDING = 32802,
  MSG_TOGGLE_DRAW = 32803,
  MSG_CLEAR_DRAWING = 32804,
  MSG_TP_MOVED = 32809,
  MSG_TP_RESIZED = 32810,
  MSG_INSTANCE_COMMAND = 32811,
};

// The newer version an update check found.
using AvailableUpdate = updater::AvailableUpdate;

struct UpToDate {};

struct AddonUpdateInfo {
  std::string source;
  bool has_update = false;
  bool needs_install = false;
  std::string engine_version;
  std::string model_version;
};

// One type per message; `id` is its number among the internal messages. Each is posted by the
// module named beside it and handled by App (app.cpp).
struct PageCommand {  // the web host: a page's command text, parsed by the receiver
  static constexpr Msg id = MSG_PAGE_COMMAND;
  std::string text;
};
struct CountryFound {  // the start-up worker
  static constexpr Msg id = MSG_COUNTRY_FOUND;
  std::string country;
};
struct RecordingEnded {  // the recorder thread, as its last act
  static constexpr Msg id = MSG_RECORDING_ENDED;
  recorder::RecordingOutcome outcome;
};
struct KeyCaption {  // the recorder's input-event thread
  static constexpr Msg id = MSG_KEY_CAPTION;
  std::string caption;
};
struct ClickRipple {  // the recorder's input-event thread; desktop pixels
  static constexpr Msg id = MSG_CLICK_RIPPLE;
  bool right = false;
  std::int32_t x = 0, y = 0;
};
struct UpdateResult {  // an update check, or an install's end (`install`: staged, or its error)
  static constexpr Msg id = MSG_UPDATE_RESULT;
  using Outcome = std::variant<UpToDate, std::string, AvailableUpdate>;
  bool manual = false;
  bool install = false;
  Outcome outcome;
};
struct EditorProgress {  // an editor job
  static constexpr Msg id = MSG_EDITOR_PROGRESS;
  std::int64_t percent = 0;
};
struct EditorDone {  // an editor job's single final report: the output path, or an error text
  static constexpr Msg id = MSG_EDITOR_DONE;
  bool ok = false;
  std::string text;
};
struct VoiceActivity {  // the voice-activity worker
  static constexpr Msg id = MSG_VOICE_ACTIVITY;
  bool speaking = false;
};
struct SpeechFallback {  // the speech-follow worker gave up; the status text
  static constexpr Msg id = MSG_SPEECH_FALLBACK;
  std::string text;
};
struct SpeechWord {  // the speech-follow worker
  static constexpr Msg id = MSG_SPEECH_WORD;
  std::int64_t word = 0;
};
struct SpeechWaiting {
  static constexpr Msg id = MSG_SPEECH_WAITING;
};
struct AddonProgress {  // the add-on download: sent to the page as JSON as it stands
  static constexpr Msg id = MSG_ADDON_PROGRESS;
  nlohmann::json value;
};
struct AddonDone {  // the add-on job's final report; no error means installed
  static constexpr Msg id = MSG_ADDON_DONE;
  std::optional<std::string> error;
  nlohmann::json installed;
};
struct AddonUpdateChecked {
  static constexpr Msg id = MSG_ADDON_UPDATE_INFO;
  std::optional<AddonUpdateInfo> info;
};
struct RegionPicked {  // the region selector
  static constexpr Msg id = MSG_REGION_PICKED;
  config::RegionRect region;
};
struct ShowMain {
  static constexpr Msg id = MSG_SHOW_MAIN;
};
struct PauseResume {  // the floating bar
  static constexpr Msg id = MSG_PAUSE_RESUME;
};
struct StopRecording {  // the floating bar
  static constexpr Msg id = MSG_STOP_RECORDING;
};
struct ToggleDraw {
  static constexpr Msg id = MSG_TOGGLE_DRAW;
};
struct ClearDrawing {
  static constexpr Msg id = MSG_CLEAR_DRAWING;
};
struct TeleprompterMoved {
  static constexpr Msg id = MSG_TP_MOVED;
};
struct TeleprompterResized {
  static constexpr Msg id = MSG_TP_RESIZED;
};
struct InstanceCommandReceived {  // the instance channel: another tavrino process's command
  static constexpr Msg id = MSG_INSTANCE_COMMAND;
  InstanceCommand command = InstanceCommand::show;
};

using Message =
    std::variant<PageCommand, CountryFound, RecordingEnded, KeyCaption, ClickRipple, UpdateResult, EditorProgress,
                 EditorDone, VoiceActivity, SpeechFallback, SpeechWord, SpeechWaiting, AddonProgress, AddonDone,
                 AddonUpdateChecked, RegionPicked, ShowMain, PauseResume, StopRecording, ToggleDraw, ClearDrawing,
                 TeleprompterMoved, TeleprompterResized, InstanceCommandReceived>;

// The main window's queue; drained on the main loop.
util::MessageQueue<Message>& main_queue();
// Posts to the main window from any thread.
void post_to_main(Message m);

}  // namespace tavrino::app
