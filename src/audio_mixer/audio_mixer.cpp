#include "audio_mixer/audio_mixer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tavrino::audio_mixer {

namespace {

std::int16_t to_s16(double v) {
  if (std::isnan(v)) return 0;  // a broken device buffer must not reach an undefined conversion
  v = std::clamp(v, -1.0, 1.0) * 32767.0;
  v = std::clamp(v, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::trunc(v));
}

template <typename T>
T load(const unsigned char* p, bool big_endian) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  constexpr bool host_big = std::endian::native == std::endian::big;
  if (big_endian != host_big) std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

}  // namespace

std::vector<std::int16_t> to_stereo_48k(const float* samples, std::size_t count, std::uint32_t channels,
                                        std::uint32_t rate) {
  if (channels == 0 || count == 0 || rate == 0 || count < channels || samples == nullptr) return {};
  const std::size_t frames = count / channels;
  const std::size_t right = channels == 1 ? 0 : 1;
  auto at = [&](std::size_t frame, std::size_t channel) -> double { return samples[frame * channels + channel]; };

  std::vector<std::int16_t> out;
  if (rate == kRate) {
    out.resize(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
      out[2 * f] = to_s16(at(f, 0));
      out[2 * f + 1] = to_s16(at(f, right));
    }
    return out;
  }

  const double ratio = static_cast<double>(rate) / static_cast<double>(kRate);
  const long rounded = std::lround(static_cast<double>(frames) / ratio);
  const std::size_t out_frames = rounded < 1 ? 1 : static_cast<std::size_t>(rounded);
  out.resize(out_frames * 2);
  for (std::size_t i = 0; i < out_frames; ++i) {
    const double position = static_cast<double>(i) * ratio;
    const std::size_t g = std::min(static_cast<std::size_t>(std::floor(position)), frames - 1);
    const std::size_t h = std::min(g + 1, frames - 1);
    const double fraction = position - static_cast<double>(g);
    auto side = [&](std::size_t c) { return at(g, c) + (at(h, c) - at(g, c)) * fraction; };
    out[2 * i] = to_s16(side(0));
    out[2 * i + 1] = to_s16(side(right));
  }
  return out;
}

void decode_samples(SampleFormat format, bool big_endian, const void* data, std::size_t bytes,
                    std::vector<float>& out) {
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t width = format == SampleFormat::f32 ? 4 : 2;
  const std::size_t n = data == nullptr ? 0 : bytes / width;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i, p += width) {
    switch (format) {
      case SampleFormat::s16: out[i] = s16_to_float(load<std::int16_t>(p, big_endian)); break;
      case SampleFormat::u16: out[i] = u16_to_float(load<std::uint16_t>(p, big_endian)); break;
      case SampleFormat::f32: out[i] = load<float>(p, big_endian); break;
    }
  }
}

void SampleQueue::append(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  // Same result as dropping the oldest before each sample, without touching every one twice.
  if (samples.size() >= kQueueCapacity) {
    samples_.assign(samples.end() - static_cast<std::ptrdiff_t>(kQueueCapacity), samples.end());
    return;
  }
  const std::size_t total = samples_.size() + samples.size();
  if (total > kQueueCapacity)
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(total - kQueueCapacity));
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void SampleQueue::clear() {
  std::lock_guard lock(mutex_);
  samples_.clear();
}

std::size_t SampleQueue::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

void drain_into(SampleQueue& queue, std::int32_t* chunk, std::size_t len) {
  std::lock_guard lock(queue.mutex_);
  const std::size_t n = std::min(len, queue.samples_.size());
  auto it = queue.samples_.begin();
  for (std::size_t i = 0; i < n; ++i, ++it) chunk[i] += *it;
  queue.samples_.erase(queue.samples_.begin(), it);
}

void mix_chunk(SampleQueue* system, SampleQueue* microphone, std::size_t frames, std::vector<std::int32_t>& sums,
               std::vector<std::int16_t>& out) {
  const std::size_t len = frames * kChannels;
  sums.assign(len, 0);
  if (system) drain_into(*system, sums.data(), len);
  if (microphone) drain_into(*microphone, sums.data(), len);
  out.resize(len);
  for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::int16_t>(std::clamp(sums[i], -32768, 32767));
}

}  // namespace tavrino::audio_mixer
