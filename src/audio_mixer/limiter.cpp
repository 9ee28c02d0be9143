#include "audio_mixer/limiter.hpp"

#include <algorithm>
#include <cmath>

#include "audio_mixer/audio_mixer.hpp"

namespace tavrino::audio_mixer {

namespace {

constexpr std::size_t kWindow = Limiter::kLookahead + 1;
// The gain gets within 1 % of a lower target over the look-ahead, and recovers with a time
// constant of 100 ms, slow enough not to follow the waveform (that would distort it again).
const float kAttack = static_cast<float>(1.0 - std::exp(-5.0 / static_cast<double>(Limiter::kLookahead)));
const float kRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.1 * kRate)));

float needed_gain(float peak) { return peak > Limiter::kThreshold ? Limiter::kThreshold / peak : 1.0f; }

}  // namespace

Limiter::Limiter()
    : delay_(kWindow), min_queue_(kWindow), min_need_(kWindow), attack_(kAttack), release_(kRelease) {}

void Limiter::push(float left, float right, std::vector<std::int16_t>& out) {
  const float peak = std::max(std::fabs(left), std::fabs(right));
  delay_[(head_ + held_) % kWindow] = Frame{left, right, std::isnan(peak) ? 0.0f : peak};
  ++held_;
  const float need = needed_gain(std::isnan(peak) ? 0.0f : peak);
  // Window minimum: drop every queued need that is not below the new one, then append it.
  while (min_size_ > 0 && min_need_[(min_front_ + min_size_ - 1) % kWindow] >= need) --min_size_;
  const std::size_t slot = (min_front_ + min_size_) % kWindow;
  min_queue_[slot] = sequence_;
  min_need_[slot] = need;
  ++min_size_;
  ++sequence_;
  if (held_ > kLookahead) emit(out);
}

void Limiter::flush(std::vector<std::int16_t>& out) {
  while (held_ > 0) emit(out);
}

void Limiter::emit(std::vector<std::int16_t>& out) {
  const std::size_t sequence = sequence_ - held_;  // of the frame leaving now
  while (min_size_ > 0 && min_queue_[min_front_] < sequence) {
    min_front_ = (min_front_ + 1) % kWindow;
    --min_size_;
  }
  const float target = min_size_ > 0 ? min_need_[min_front_] : 1.0f;
  gain_ += (target - gain_) * (target < gain_ ? attack_ : release_);
  if (target == 1.0f && gain_ > 0.9999f) gain_ = 1.0f;

  const Frame& f = delay_[head_];
  head_ = (head_ + 1) % kWindow;
  --held_;
  float g = gain_;
  if (f.peak * g > kCeiling) g = kCeiling / f.peak;
  out.push_back(to_s16(f.left * g));
  out.push_back(to_s16(f.right * g));
}

}  // namespace tavrino::audio_mixer
