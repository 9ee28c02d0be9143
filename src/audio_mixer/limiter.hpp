#pragma once
// Peak limiter for the summed inputs. Two loud sources together easily pass full scale, and the
// 16-bit clamp alone then flattens every peak (harsh distortion of speech over loud system
// sound). The limiter lowers one gain for both channels smoothly instead: it looks a couple of
// milliseconds ahead (the output is delayed by that much), reaches the needed gain by the time a
// peak leaves, holds it over the look-ahead window and recovers slowly. A ceiling just below full
// scale catches what the smoothing leaves over, so the clamp stays a guard that is not hit.
// Below the threshold the gain is exactly 1: quiet sound passes unchanged.
//
// Not thread-safe; no allocation after construction.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrino::audio_mixer {

class Limiter {
 public:
  static constexpr float kThreshold = 0.89f;  // about −1 dBFS
  static constexpr float kCeiling = 0.98f;
  static constexpr std::size_t kLookahead = 96;  // frames: 2 ms at 48 kHz

  Limiter();

  // One stereo frame in; once kLookahead frames are held, the frame that entered that many
  // frames ago comes out as 16-bit samples appended to `out`.
  void push(float left, float right, std::vector<std::int16_t>& out);
  // Emits the frames still held, so that every frame pushed has come out.
  void flush(std::vector<std::int16_t>& out);
  std::size_t held() const { return held_; }

 private:
  void emit(std::vector<std::int16_t>& out);

  struct Frame {
    float left = 0, right = 0, peak = 0;
  };
  // Delay line and the monotonic queue of the window minimum of the needed gain; both rings.
  std::vector<Frame> delay_;
  std::size_t head_ = 0;  // index of the oldest held frame
  std::size_t held_ = 0;
  std::vector<std::size_t> min_queue_;  // sequence numbers, needed gains increasing
  std::vector<float> min_need_;
  std::size_t min_front_ = 0, min_size_ = 0;
  std::size_t sequence_ = 0;  // frames pushed
  float gain_ = 1.0f;
  float attack_, release_;
};

}  // namespace tavrino::audio_mixer
