#pragma once
// The sound of one recording: the system sound and the microphone, each with its own queue,
// sharing one paused flag, mixed into one chunk per video frame.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrino::recorder {

class AudioInputs {
 public:
  // Sources that cannot be opened are left out silently.
  AudioInputs(bool system_sound, const std::string& audio_device);
  ~AudioInputs();
  AudioInputs(const AudioInputs&) = delete;
  AudioInputs& operator=(const AudioInputs&) = delete;

  bool any() const;
  // Callbacks discard their data while paused.
  void set_paused(bool paused);
  void clear_queues();
  // `frames` stereo frames (frames * 2 samples): system sound plus microphone, clamped; what a
  // source has not delivered is silence.
  void mix(std::uint32_t frames, std::vector<std::int16_t>& out);
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::recorder
