#pragma once
// Sound of a recording in the canonical format: 48 kHz, stereo, signed 16-bit (left, right
// interleaved), which is what the MP4 writer's PCM input declares.
//
// The module has three portable parts; none of them talks to an audio server:
//   StereoResampler (here)  – one capture stream's device frames → 48 kHz stereo float, keeping
//                             the filter state from one buffer to the next (libswresample);
//   Limiter (limiter.hpp)   – smooth gain reduction of the summed inputs before the 16-bit clamp;
//   TimelineMixer (timeline_mixer.hpp) – places time-stamped buffers of every input on the
//                             recording's active timeline and mixes them sample-exactly.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

struct SwrContext;

namespace tavrino::audio_mixer {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kChannels = 2;

// The final guard of every written sample: clamped to −1 … 1, times 32767, truncated towards
// zero (1.5 → 32767, −1.0 → −32767, NaN → 0).
std::int16_t to_s16(float v);

// One capture stream's conversion to 48 kHz stereo float. Only the first two device channels are
// used; a mono device goes to both sides. At 48 kHz the frames are copied as they are; any other
// rate goes through one libswresample context for the whole stream, so the filter runs across
// buffer boundaries and the output count follows the exact rate ratio over time.
// Not thread-safe: one stream, one thread.
class StereoResampler {
 public:
  static std::expected<StereoResampler, std::string> create(std::uint32_t channels, std::uint32_t rate);
  StereoResampler(StereoResampler&&) noexcept;
  StereoResampler& operator=(StereoResampler&&) noexcept;
  ~StereoResampler();

  // `count` interleaved samples (whole frames; a trailing partial frame is ignored) → 48 kHz
  // stereo frames appended to `out`. `out` keeps its capacity, so a steady buffer size allocates
  // nothing once warmed up.
  void process(const float* samples, std::size_t count, std::vector<float>& out);
  // Emits what the filter still holds (end of stream).
  void flush(std::vector<float>& out);
  // How far the output lags the input: 48 kHz frames taken in but not yet given out.
  double delay_frames() const;

  std::uint32_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }

 private:
  struct SwrFree {
    void operator()(SwrContext* c) const;
  };
  StereoResampler(std::uint32_t channels, std::uint32_t rate, SwrContext* swr);
  void convert(const float* stereo, std::size_t frames, std::vector<float>& out);

  std::uint32_t channels_ = 0;
  std::uint32_t rate_ = 0;
  std::unique_ptr<SwrContext, SwrFree> swr_;  // null at 48 kHz
  std::vector<float> stereo_;                  // channel selection, reused
};

}  // namespace tavrino::audio_mixer
