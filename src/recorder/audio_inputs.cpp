/*
 * Opens up to two sound sources and lets each feed its own input of one TimelineMixer, from which
 * the recorder draws the mixed samples. All opening happens in the constructor; the timeline and
 * mixing calls just go on to the mixer. A lost source is marked in the mixer and in an atomic flag
 * that losses() reads. stop() destroys the sources but keeps the mixer, so what was captured can
 * still be mixed.
 */
#include "recorder/audio_inputs.hpp"

#include <mutex>

#include "audio_mixer/timeline_mixer.hpp"
#include "recorder/pulse_capture.hpp"

namespace tavrino::recorder {

namespace {
constexpr std::size_t kSystem = 0;
constexpr std::size_t kMicrophone = 1;
}  // namespace

struct AudioInputs::Impl {
  // Declared before the sources: they feed it until they are destroyed.
  audio_mixer::TimelineMixer mixer{2};
  std::atomic<bool> system_lost{false}, microphone_lost{false}, server_lost{false};
  std::unique_ptr<AudioSource> system;
  std::unique_ptr<AudioSource> microphone;
  // Kept apart from the pointers, which stop() resets, so any() and the has_ methods still tell
  // what was opened.
  bool had_system = false, had_microphone = false;
  Opening opening;

  // The callbacks hold `this` and a reference to the flag, so Impl must stay at one address; it
  // lives on the heap behind impl_.
  CaptureEvents events_for(std::size_t input, std::atomic<bool>& lost_flag) {
    return CaptureEvents{
        [this, input](Clock::time_point captured, std::span<const float> stereo) {
          mixer.push(input, captured, stereo);
        },
        [this, input, &lost_flag](bool server) {
          mixer.lose(input);
          lost_flag.store(true);
          if (server) server_lost.store(true);
        }};
  }
};

AudioInputs::AudioInputs(bool system_sound, const std::string& audio_device, const std::atomic<bool>* cancel)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  auto cancelled = [cancel] { return cancel && cancel->load(); };
  if (system_sound) m.system = open_system_sound(m.events_for(kSystem, m.system_lost), cancel);
  // Muted stands for "none asked for", which is what remains when a cancel skips the opening
  // below.
  MicrophonePick mic{MicrophoneMatch::muted, {}, {}};
  if (!cancelled()) {
    auto opened = open_chosen_microphone(audio_device, m.events_for(kMicrophone, m.microphone_lost), cancel);
    m.microphone = std::move(opened.source);
    mic = std::move(opened.pick);
  }
  m.had_system = m.system != nullptr;
  m.had_microphone = m.microphone != nullptr;
  // Asked again because the cancel may have come while a source was being opened; its absence is
  // then not reported as missing.
  if (!cancelled()) {
    m.opening.system_sound_missing = system_sound && !m.system;
    m.opening.microphone_missing = mic.match != MicrophoneMatch::muted && !m.microphone;
    if (m.microphone && mic.match == MicrophoneMatch::fallback) m.opening.microphone_substitute = mic.shown;
  }
  // An input that is not there never holds up the mix.
  if (!m.system) m.mixer.lose(kSystem);
  if (!m.microphone) m.mixer.lose(kMicrophone);
}

AudioInputs::~AudioInputs() { stop(); }

bool AudioInputs::any() const { return impl_->had_system || impl_->had_microphone; }
bool AudioInputs::has_system_sound() const { return impl_->had_system; }
bool AudioInputs::has_microphone() const { return impl_->had_microphone; }

void AudioInputs::start(Clock::time_point t0) { impl_->mixer.start(t0); }
void AudioInputs::pause(Clock::time_point at) { impl_->mixer.pause(at); }
void AudioInputs::resume(Clock::time_point at) { impl_->mixer.resume(at); }

std::chrono::nanoseconds AudioInputs::active_at(Clock::time_point at) const { return impl_->mixer.active_at(at); }

void AudioInputs::mix_until(std::chrono::nanoseconds active, std::vector<std::int16_t>& out) {
  impl_->mixer.mix_until(active, out);
}

void AudioInputs::finish(std::chrono::nanoseconds active, std::vector<std::int16_t>& out) {
  impl_->mixer.finish(active, out);
}

const AudioInputs::Opening& AudioInputs::opening() const { return impl_->opening; }

// The flags are read one by one, so a loss arriving meanwhile may show only in part, such as the
// microphone without the server. They are never cleared, so the next call has the rest.
AudioInputs::Losses AudioInputs::losses() const {
  return Losses{impl_->microphone_lost.load(), impl_->system_lost.load(), impl_->server_lost.load()};
}

void AudioInputs::stop() {
  // Resetting an empty pointer does nothing, so the destructor may call this again after an
  // explicit stop.
  impl_->system.reset();
  impl_->microphone.reset();
}

}  // namespace tavrino::recorder
