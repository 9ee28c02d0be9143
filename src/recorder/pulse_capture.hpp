#pragma once
// The recording's audio sources over the PulseAudio client library: the system sound (the
// monitor of the default sink) and a microphone chosen by the `audio_device` setting. Each
// source has its own connection and threaded main loop, so its callbacks run on a thread of
// its own and a failing source cannot take the other one down. Every failure to open leaves
// the source out (nullptr); nothing is reported to the user.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio_mixer/audio_mixer.hpp"

namespace tavrino::recorder {

// A running capture stream feeding its queue. Destroying it stops the capture.
class AudioSource {
 public:
  struct Impl;
  explicit AudioSource(std::unique_ptr<Impl> impl);
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  const std::shared_ptr<audio_mixer::SampleQueue>& queue() const;
  // The PulseAudio name of the source being recorded (for logs and tests).
  const std::string& source_name() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// While *paused is set, the callbacks discard what they receive. `paused` may be null.
std::unique_ptr<AudioSource> open_system_sound(std::shared_ptr<std::atomic<bool>> paused);

// "" (after trimming): no microphone. "__default__": the default source. Otherwise the first
// input whose name contains the value (ASCII case-insensitive), else the default source.
std::unique_ptr<AudioSource> open_microphone(const std::string& audio_device,
                                             std::shared_ptr<std::atomic<bool>> paused);

// The names of the input devices (sources that are not monitors), in the library's order.
std::vector<std::string> list_input_devices();

}  // namespace tavrino::recorder
