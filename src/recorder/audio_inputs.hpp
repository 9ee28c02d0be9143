#pragma once
// The sound of one recording: the system sound and the microphone, placed on the recording's
// active timeline and mixed into 48 kHz stereo s16 (see audio_mixer/timeline_mixer.hpp for the
// placement and mixing rules).
//
// Threads: the constructor may block (it connects to the sound server; run it off the main
// thread) and gives up soon after *cancel becomes true. Every other member is called from one
// thread, the recorder's; the capture threads only feed the mixer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrino::recorder {

class AudioInputs {
 public:
  using Clock = std::chrono::steady_clock;

  // Sources that cannot be opened are left out (opening() says which); gives up opening soon
  // after *cancel becomes true. `cancel` may be null and need not outlive the constructor.
  AudioInputs(bool system_sound, const std::string& audio_device, const std::atomic<bool>* cancel = nullptr);
  ~AudioInputs();
  AudioInputs(const AudioInputs&) = delete;
  AudioInputs& operator=(const AudioInputs&) = delete;

  bool any() const;
  bool has_system_sound() const;
  bool has_microphone() const;

  // What became of the sound asked for when it was opened. Nothing is counted missing when the
  // opening was cancelled: the recording is being stopped anyway.
  struct Opening {
    bool system_sound_missing = false;  // asked for, and it could not be opened
    bool microphone_missing = false;    // a microphone was asked for, and none could be opened
    // The setting named no input that is there: the shown name of the one recorded instead.
    std::optional<std::string> microphone_substitute;
  };
  const Opening& opening() const;

  // The timeline starts at t0 (the instant the first video frame is grabbed); sound captured
  // before it is dropped.
  void start(Clock::time_point t0);
  // Sound captured between pause(at) and resume(at) is dropped; the audio timeline skips the
  // pause exactly as the video's active time does (wall time since t0 minus pauses).
  void pause(Clock::time_point at);
  void resume(Clock::time_point at);
  // Active time at `at`, counted like the placement (for callers without their own count).
  std::chrono::nanoseconds active_at(Clock::time_point at) const;

  // Mixed samples (interleaved stereo) of the active timeline from where the last call stopped,
  // up to at most `active`: only sound already captured, never silence ahead of real samples,
  // except that an input silent for longer than a few hundred milliseconds (lost or stalled)
  // counts as silence. `out` is cleared first and reused. Call once per video frame.
  void mix_until(std::chrono::nanoseconds active, std::vector<std::int16_t>& out);
  // At the end: everything up to exactly `active`, silence at the end where sound is missing.
  void finish(std::chrono::nanoseconds active, std::vector<std::int16_t>& out);

  // Inputs that stopped for good after opening: `microphone` / `system_sound` name the input,
  // `server` says the connection to the sound server failed (then every open input is lost too).
  struct Losses {
    bool microphone = false;
    bool system_sound = false;
    bool server = false;
  };
  Losses losses() const;

  // Stops capturing; never waits for the server. The mix stays usable (finish after stop works).
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::recorder
