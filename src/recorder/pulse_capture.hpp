#pragma once
// The recording's audio sources over the PulseAudio client library: the system sound (the
// monitor of the default sink) and a microphone chosen by the `audio_device` setting.
//
// Each source has its own connection and threaded main loop, so its events come on a thread of
// its own and a failing source cannot take the other one down. The stream asks the server for
// 32-bit float in native byte order at the device's own rate and channel count (the server
// converts whatever the device uses: s16, s24, s32, …); the source keeps the first two channels
// (mono to both sides) and resamples to 48 kHz with one resampler for the whole stream.
//
// Streams are pinned to their device (never moved by the server): when the device goes away the
// source reports it lost and delivers nothing more, rather than the server moving it to another
// device, which might be a speaker monitor and record the system sound twice.
//
// Opening waits for the server with a time-out per step, and gives up within a few tens of
// milliseconds once *cancel becomes true. Destroying a source never waits for the server.
// Every failure to open leaves the source out (nullptr); the recorder tells the person which
// sound the file lacks.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recorder/microphone_rules.hpp"

namespace tavrino::recorder {

// What a running source reports, on its loop thread. Both handlers must be set and must stay
// valid until the source is destroyed.
struct CaptureEvents {
  // 48 kHz stereo float frames, interleaved; the first one was captured at `captured` (steady
  // clock, from the server's latency report).
  std::function<void(std::chrono::steady_clock::time_point captured, std::span<const float> stereo)> sound;
  // The stream ended for good: its device went away, or (server == true) the connection did.
  // Called at most once.
  std::function<void(bool server)> lost;
};

// A running capture stream. Destroying it stops the capture.
class AudioSource {
 public:
  struct Impl;
  explicit AudioSource(std::unique_ptr<Impl> impl);
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // The PulseAudio name of the source being recorded (for logs and tests).
  const std::string& source_name() const;

 private:
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<AudioSource> open_system_sound(CaptureEvents events, const std::atomic<bool>* cancel = nullptr);

// The microphone the setting picks (pick_microphone, microphone_rules.hpp) and, when it could be
// started, its stream. No server: the pick is `none`.
struct OpenedMicrophone {
  MicrophonePick pick;
  std::unique_ptr<AudioSource> source;
};
OpenedMicrophone open_chosen_microphone(const std::string& audio_device, CaptureEvents events,
                                        const std::atomic<bool>* cancel = nullptr);
// The same, the stream only.
std::unique_ptr<AudioSource> open_microphone(const std::string& audio_device, CaptureEvents events,
                                             const std::atomic<bool>* cancel = nullptr);

// The names of the input devices (sources that are not monitors), in the library's order.
std::vector<std::string> list_input_devices();

}  // namespace tavrino::recorder
