#pragma once
// The recorder thread: opens sound, the MP4 writer and the input threads, then grabs, converts,
// mixes and writes one frame per interval until asked to stop (or until auto stop, a closed
// window or an error), and finally finalizes the file and writes the input-event sidecar.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture/grabber.hpp"
#include "recorder/input_events.hpp"

namespace tavrino::recorder {

// The thread's result; also the payload of the message a recording that ended by itself posts.
struct RecordingOutcome {
  std::filesystem::path video_path;
  std::optional<std::filesystem::path> events_path;
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;  // the video's length
  std::uint64_t frames = 0;       // video frames in the file
  // Sound inputs that went away while recording (their part of the file is silence).
  bool microphone_lost = false;
  bool system_sound_lost = false;
  bool sound_server_lost = false;
  // Sound asked for that the file lacks from the start (see AudioInputs::Opening).
  bool microphone_missing = false;
  bool system_sound_missing = false;
  // The microphone setting named no input that was there: the one recorded instead.
  std::optional<std::string> microphone_substitute;
  // Sound that could not be written (the file goes on without that stretch): how many chunks,
  // and the first failure's text.
  std::uint64_t audio_write_failures = 0;
  std::optional<std::string> audio_write_error;
  // The sidecar was wanted and could not be written: the system's text. The video is kept.
  std::optional<std::string> events_error;
};

// What the recorder needs from the desktop, supplied by the desktop backend.
struct RecorderPlatform {
  std::function<std::expected<std::unique_ptr<capture::FrameGrabber>, std::string>(const capture::CaptureTarget&,
                                                                                    bool draw_mouse)>
      open_grabber;
  // The window's top-left on the desktop now, for the sidecar's origin.
  std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(std::uint64_t window)> window_origin;
  std::function<std::unique_ptr<InputHook>()> start_input_hook;
  // Whether the input hook sees every click: not on Wayland, where the hook reaches only the
  // XWayland windows. Written into the sidecar for the editor.
  bool clicks_complete = true;
  // Makes a pointer reader for the cursor sampler's own thread.
  std::function<std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()>()> make_pointer_reader;
};

// Where input goes while recording: click rings and key captions on screen.
struct OverlaySink {
  bool show_keystrokes = false;
  bool show_clicks = false;
  std::function<void(const ClickInput&)> click;  // called only when show_clicks
  std::function<void(const KeyInput&)> key;      // called only when show_keystrokes
};

struct RecorderParams {
  std::filesystem::path output_path;
  std::string audio_device;
  capture::CaptureTarget target;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 7'000'000;
  std::uint32_t auto_stop_minutes = 0;
  bool draw_mouse = true;
  bool record_system_audio = true;
  bool keystroke_shortcuts_only = true;
  bool write_events = false;
  bool paced = true;  // false only in test builds: frames as fast as they come, same timestamps
  // Test builds only: extra time every frame takes, to stand for a machine that cannot keep up.
  std::chrono::milliseconds test_frame_delay{0};
  // Test builds only: every audio write fails with this text (EncodeStage's audio_fault).
  std::optional<std::string> test_audio_write_fault;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> pause;
  OverlaySink overlay;
  // Called at the very end with a copy of the outcome, however the recording ended, so that the
  // main thread never has to wait for the recorder.
  std::function<void(RecordingOutcome)> finished;
};

// Read by the caption rules of the input-event thread.
extern std::atomic<bool> g_keystroke_shortcuts_only;

RecordingOutcome run_recorder(RecorderParams params, const RecorderPlatform& platform);

}  // namespace tavrino::recorder
