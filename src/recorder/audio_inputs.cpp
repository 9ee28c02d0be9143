#include "recorder/audio_inputs.hpp"

#include "audio_mixer/audio_mixer.hpp"
#include "recorder/pulse_capture.hpp"

namespace tavrino::recorder {

struct AudioInputs::Impl {
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<AudioSource> system;
  std::unique_ptr<AudioSource> microphone;
  std::vector<std::int32_t> sums;
};

AudioInputs::AudioInputs(bool system_sound, const std::string& audio_device) : impl_(std::make_unique<Impl>()) {
  if (system_sound) impl_->system = open_system_sound(impl_->paused);
  impl_->microphone = open_microphone(audio_device, impl_->paused);
}

AudioInputs::~AudioInputs() = default;

bool AudioInputs::any() const { return impl_->system || impl_->microphone; }

void AudioInputs::set_paused(bool paused) { impl_->paused->store(paused); }

void AudioInputs::clear_queues() {
  if (impl_->system) impl_->system->queue()->clear();
  if (impl_->microphone) impl_->microphone->queue()->clear();
}

void AudioInputs::mix(std::uint32_t frames, std::vector<std::int16_t>& out) {
  audio_mixer::mix_chunk(impl_->system ? impl_->system->queue().get() : nullptr,
                         impl_->microphone ? impl_->microphone->queue().get() : nullptr, frames, impl_->sums, out);
}

void AudioInputs::stop() {
  impl_->system.reset();
  impl_->microphone.reset();
}

}  // namespace tavrino::recorder
