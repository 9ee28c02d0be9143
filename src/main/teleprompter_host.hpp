#pragma once
// The teleprompter's side of the main window: its two windows and what the pages are told, the
// bar's and the Script tab's commands, the voice-mode state machine that starts and stops the
// voice workers, and the rules tied to recording.
//
// Threads: everything here runs on the main thread and owns the teleprompter's state in
// AppState. The voice workers (speech_sync/voice_workers.hpp) run on their own threads and only
// post VoiceActivity, SpeechFallback, SpeechWord and SpeechWaiting; stopping one joins it (a
// few tens of milliseconds).
// Errors: a window that cannot be made puts its text on the status line; a worker that cannot
// start comes back as SpeechFallback.
#include <memory>
#include <nlohmann/json.hpp>

#include "main/app.hpp"
#include "speech_sync/voice_workers.hpp"
#include "teleprompter_ui/teleprompter_windows.hpp"

namespace tavrino::app {

// Made at the first opening and kept until the end: closing only hides them.
struct TeleprompterWindows {
  std::unique_ptr<teleprompter::TeleprompterWindows> ui;
};

struct TeleprompterVoice {
  std::unique_ptr<speech::VoiceWorker> worker;               // the running one, if any
  std::shared_ptr<speech::SharedFollowScript> follow;        // made at the first speech follow
};

// What the pages are pushed (window.__tpBar.hydrate, window.__tpCanvas.hydrate).
nlohmann::ordered_json bar_state_json(const AppState& state);
nlohmann::ordered_json canvas_state_json(const AppState& state, bool reset_pos);

bool open_teleprompter(App& app);  // creates the windows once; does not show them
void show_teleprompter(App& app);
void hide_teleprompter(App& app);
void push_teleprompter_state(App& app, bool reset_pos);
void push_voice_state(App& app);
void update_voice_mode(App& app);
void layout_teleprompter(App& app, int x, int y, int width, int height);
void save_teleprompter_bounds(App& app);

// tp_toggle … tp_import_txt.
void handle_teleprompter_command(App& app, const UiCmd& cmd);

// Stops the voice worker and waits for it (at quit, or when the display is gone).
void stop_voice_worker(App& app);

}  // namespace tavrino::app
