#pragma once
// Starting, pausing and finishing a recording on the main thread.
#include <chrono>
#include <memory>

#include "capture/capture_types.hpp"
#include "main/app.hpp"
#include "recorder/event_log.hpp"
#include "recorder/recorder_handle.hpp"
#include "recorder/recorder_thread.hpp"
#include "recorder/session_rules.hpp"

namespace tavrino::overlays {
class RecordingHuds;
class FloatingBar;
class AnnotationCanvas;
}  // namespace tavrino::overlays

namespace tavrino::app {

// The main thread's view of one recording; the recorder thread itself is the handle's.
struct RecordingSession {
  std::unique_ptr<recorder::RecorderHandle> recorder;
  std::shared_ptr<recorder::PauseClock> pause_clock = std::make_shared<recorder::PauseClock>();
  std::chrono::steady_clock::time_point start;
  capture::ScreenRect capture_rect;
  std::filesystem::path video_path;
  // Asked to stop; its outcome is on its way (the recorder posts it when the file is done).
  bool stopping = false;
  // Its windows on screen (absent when not wanted or not makeable).
  std::shared_ptr<overlays::RecordingHuds> huds;  // border, key captions, click rings
  std::shared_ptr<overlays::AnnotationCanvas> canvas;
  std::shared_ptr<overlays::FloatingBar> bar;
  // On a Wayland desktop: the portal's session whose streams it records; dropping it ends them.
  std::shared_ptr<capture::CastSession> cast;
  bool cast_closed = false;  // the desktop ended the sharing
};

// Resolves the target (X11) or asks the desktop portal for the screen first (Wayland).
void start_recording(App& app);
// On X11: when the target cannot be recorded, says why in the status, pushes the state and
// returns true. On Wayland the portal picks the target later, so nothing is refused here.
bool refuse_unrecordable_target(App& app);
// Starts the recorder on a resolved target with the given desktop pieces.
void launch_recording(App& app, const recorder::ResolvedTarget& resolved, recorder::RecorderPlatform platform,
                      std::shared_ptr<capture::CastSession> cast);
// Without an outcome: asks the recorder to stop and returns at once; the rest of finishing runs
// when the recorder's outcome arrives (MSG_RECORDING_ENDED), so the main thread never waits for
// the encoder, the disk or the sound server. With an outcome: finishes that recording.
void finish_recording(App& app, std::optional<recorder::RecordingOutcome> outcome);
void toggle_pause(App& app);
// For a process that is about to end (the display is gone): stops the recording and waits for
// its file, then records it in the settings. Nothing is shown.
void finish_recording_before_exit(App& app);

}  // namespace tavrino::app
