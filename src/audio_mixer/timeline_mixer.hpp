#pragma once
// Places the sound of every input on the recording's active timeline and mixes it.
//
// Timeline: starts at t0 (the instant the first video frame is grabbed); active time is wall
// time since t0 minus the paused stretches, exactly as the video counts it. Output sample j (one
// stereo frame) is the sound captured at active time j / 48000 s.
//
// Placement: each buffer comes with the capture instant of its first sample. An input's first
// buffer after t0 is placed by that instant; later buffers follow by counting samples, so timing
// jitter neither adds nor drops samples. Only a jump of more than kResyncTolerance between the
// counted and the stamped position (a real gap: the server dropped data, the device stalled) moves
// the input back onto its stamps; a gap becomes silence. Sound captured before t0 or while paused
// is dropped, sample by sample.
//
// Mixing: the mix advances only as far as every input has delivered, so no silence is ever put
// ahead of real samples. An input whose newest sound is more than kStallAllowance behind the
// asked position (a lost or stalled device) counts as silence up to there, and what it delivers
// later for time already mixed is dropped. A lost input is silence from then on. The sum goes
// through the limiter and the 16-bit clamp.
//
// Threads: push() and lose() come from capture threads; the rest from the recorder thread. One
// lock, held for one buffer's copy or one mix. Memory is fixed after construction: each input
// keeps kCapacity of sound not yet mixed; if the mix falls further behind than that, the oldest
// unmixed sound of that input is lost (becomes silence) rather than memory growing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "audio_mixer/limiter.hpp"

namespace tavrino::audio_mixer {

class TimelineMixer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kResyncTolerance{20};
  static constexpr std::chrono::milliseconds kStallAllowance{300};
  static constexpr std::chrono::seconds kCapacity{4};

  explicit TimelineMixer(std::size_t inputs);

  void start(Clock::time_point t0);
  // A second pause() before resume() (or a resume() without a pause) is ignored.
  void pause(Clock::time_point at);
  void resume(Clock::time_point at);
  // Active time at `at` (0 before start; frozen while paused).
  std::chrono::nanoseconds active_at(Clock::time_point at) const;

  // 48 kHz stereo float, interleaved; the first frame was captured at `captured`.
  void push(std::size_t input, Clock::time_point captured, std::span<const float> stereo);
  // The input delivers nothing more: silence from now on.
  void lose(std::size_t input);

  // Appends to a cleared `out` the mixed frames from where the last call stopped, up to at most
  // `active`; see the header comment for how far that is.
  void mix_until(std::chrono::nanoseconds active, std::vector<std::int16_t>& out);
  // Everything up to exactly `active`, silence where an input has nothing; the limiter's held
  // frames included. Later calls give nothing.
  void finish(std::chrono::nanoseconds active, std::vector<std::int16_t>& out);

  // Frames given out so far.
  std::int64_t written() const;

 private:
  struct Input {
    std::vector<float> ring;  // kCapacity frames, indexed by active frame modulo the capacity
    bool synced = false;
    bool stalled = false;
    bool lost = false;
    std::int64_t next_wall = 0;  // wall frame (since t0) the next delivered frame belongs to
    std::int64_t filled = 0;     // active frames below this were delivered (or are a gap's silence)
  };
  struct Pause {
    std::int64_t start = 0;  // wall frames since t0
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    std::int64_t before = 0;  // frames paused before this pause
  };

  std::int64_t wall_frame(Clock::time_point at) const;
  void place(Input& in, std::int64_t active, const float* frames, std::int64_t count);
  void mix_to(std::int64_t end, std::vector<std::int16_t>& out);

  mutable std::mutex mutex_;
  std::vector<Input> inputs_;
  std::int64_t capacity_;
  bool started_ = false;
  bool finished_ = false;
  Clock::time_point t0_{};
  std::vector<Pause> pauses_;
  std::int64_t mixed_ = 0;  // active frames fed to the limiter
  std::int64_t written_ = 0;
  Limiter limiter_;
};

// Active time → 48 kHz frames, rounded to the nearest frame.
std::int64_t frames_at(std::chrono::nanoseconds t);

}  // namespace tavrino::audio_mixer
