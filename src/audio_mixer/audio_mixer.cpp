/*
 * Converts interleaved float audio to 48 kHz stereo and floats to 16-bit samples. Data runs from
 * process(), which picks two channels into a scratch buffer, to convert(), which appends the
 * result to the caller's vector. flush() drains through the same convert() with null input. A null
 * swr_ means the input is already at 48 kHz, and each step tests it.
 */
#include "audio_mixer/audio_mixer.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace tavrino::audio_mixer {

std::int16_t to_s16(float v) {
  if (std::isnan(v)) return 0;  // a broken device buffer must not reach an undefined conversion
  const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::trunc(std::clamp(scaled, -32768.0f, 32767.0f)));
}

void StereoResampler::SwrFree::operator()(SwrContext* c) const { swr_free(&c); }

StereoResampler::StereoResampler(std::uint32_t channels, std::uint32_t rate, SwrContext* swr)
    : channels_(channels), rate_(rate), swr_(swr) {}
StereoResampler::StereoResampler(StereoResampler&&) noexcept = default;
StereoResampler& StereoResampler::operator=(StereoResampler&&) noexcept = default;
StereoResampler::~StereoResampler() = default;

std::expected<StereoResampler, std::string> StereoResampler::create(std::uint32_t channels, std::uint32_t rate) {
  if (channels == 0 || rate == 0) return std::unexpected("no channels or no rate");
  if (rate == kRate) return StereoResampler(channels, rate, nullptr);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* swr = nullptr;
  // Stereo on both ends: process() has already reduced the device's channels, so the context
  // changes only the rate.
  int r = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(kRate), &stereo, AV_SAMPLE_FMT_FLT,
                              static_cast<int>(rate), 0, nullptr);
  // Owned before the result is checked, so a failed swr_init also frees the context.
  std::unique_ptr<SwrContext, SwrFree> owned(swr);
  if (r >= 0) r = swr_init(swr);
  if (r < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(r, text, sizeof text);
    return std::unexpected(std::string("swr_init failed: ") + text);
  }
  return StereoResampler(channels, rate, owned.release());
}

void StereoResampler::process(const float* samples, std::size_t count, std::vector<float>& out) {
  if (samples == nullptr || channels_ == 0) return;
  // Whole frames only: 7 samples of a stereo device give 3 frames, and the last sample is dropped.
  const std::size_t frames = count / channels_;
  if (frames == 0) return;
  const std::size_t right = channels_ == 1 ? 0 : 1;
  stereo_.resize(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    stereo_[2 * f] = samples[f * channels_];
    stereo_[2 * f + 1] = samples[f * channels_ + right];
  }
  convert(stereo_.data(), frames, out);
}

void StereoResampler::flush(std::vector<float>& out) {
  if (!swr_) return;
  // Draining may take more than one call when the rate rises a lot.
  for (std::size_t before = out.size() + 1; out.size() != before;) {
    // Starting one above the size forces a first pass; the loop ends when a call appends nothing.
    before = out.size();
    convert(nullptr, 0, out);
  }
}

void StereoResampler::convert(const float* stereo, std::size_t frames, std::vector<float>& out) {
  const std::size_t start = out.size();
  if (!swr_) {
    out.insert(out.end(), stereo, stereo + frames * 2);
    return;
  }
  // An upper bound in frames, hence two floats for each below.
  const int room = swr_get_out_samples(swr_.get(), static_cast<int>(frames)) + 16;
  if (room <= 0) return;
  out.resize(start + static_cast<std::size_t>(room) * 2);
  // Taken after the resize, which may move the buffer.
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + start);
  const auto* src = reinterpret_cast<const std::uint8_t*>(stereo);
  const int got = swr_convert(swr_.get(), &dst, room, stereo ? &src : nullptr, static_cast<int>(frames));
  // Cuts the unused room; a negative error code counts as 0 and leaves the earlier contents alone.
  out.resize(start + static_cast<std::size_t>(std::max(got, 0)) * 2);
}

double StereoResampler::delay_frames() const {
  if (!swr_) return 0.0;
  return static_cast<double>(swr_get_delay(swr_.get(), kRate));
}

}  // namespace tavrino::audio_mixer
