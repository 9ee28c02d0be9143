/*
 * Turns capture instants into frame numbers, stores each input's sound in a ring at its active
 * position, and sums the rings into the limiter. Two number lines are in play: wall frames since
 * t0, and active frames, which leave out the paused stretches; push() crosses from the first to
 * the second. mixed_ is the shared boundary, since place() writes only at or after it and mix_to()
 * moves it forward. Until start() has run, pausing, pushing and mixing do nothing, and finish()
 * ends pushing and mixing for good.
 */
#include "audio_mixer/timeline_mixer.hpp"

#include <algorithm>
#include <cmath>

#include "audio_mixer/audio_mixer.hpp"

namespace tavrino::audio_mixer {

namespace {

constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// std::clamp lets NaN through, and one NaN would spoil the sum of every input at that frame, so it
// becomes silence first.
float clean(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

}  // namespace

std::int64_t frames_at(std::chrono::nanoseconds t) {
  // 48000 frames per 10^9 ns = 48 per 10^6; rounded half away from zero.
  const std::int64_t x = t.count() * 48;
  // Division truncates toward zero, so the half is added to the magnitude: 10,416 ns gives 0
  // frames, 10,417 ns gives 1.
  return x >= 0 ? (x + 500'000) / 1'000'000 : -((-x + 500'000) / 1'000'000);
}

TimelineMixer::TimelineMixer(std::size_t inputs)
    : inputs_(inputs), capacity_(frames_at(kCapacity)) {
  for (Input& in : inputs_) in.ring.assign(static_cast<std::size_t>(capacity_) * 2, 0.0f);
}

void TimelineMixer::start(Clock::time_point t0) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  t0_ = t0;
}

std::int64_t TimelineMixer::wall_frame(Clock::time_point at) const { return frames_at(at - t0_); }

void TimelineMixer::pause(Clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (!started_ || (!pauses_.empty() && pauses_.back().end == kNoEnd)) return;
  Pause p;
  // Clamping to 0 and to the previous end keeps the list sorted and free of overlaps, which the
  // early exits in active_at() and push() rely on.
  p.start = std::max<std::int64_t>(wall_frame(at), pauses_.empty() ? 0 : pauses_.back().end);
  p.before = pauses_.empty() ? 0 : pauses_.back().before + (pauses_.back().end - pauses_.back().start);
  pauses_.push_back(p);
}

void TimelineMixer::resume(Clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (pauses_.empty() || pauses_.back().end != kNoEnd) return;
  pauses_.back().end = std::max(wall_frame(at), pauses_.back().start);
}

std::chrono::nanoseconds TimelineMixer::active_at(Clock::time_point at) const {
  std::lock_guard lock(mutex_);
  if (!started_ || at <= t0_) return std::chrono::nanoseconds{0};
  // In frames, like the placement, so that the two agree to the sample.
  const std::int64_t w = wall_frame(at);
  std::int64_t paused = 0;
  for (const Pause& p : pauses_) {
    if (w <= p.start) break;
    // With a pause over frames 48000 to 72000, w = 96000 gives paused = 24000, so 72000 active
    // frames or 1.5 s. Inside an open pause, min() picks w and the result stands still.
    paused = p.before + (std::min(w, p.end) - p.start);
  }
  return std::chrono::nanoseconds{(w - paused) * 1'000'000'000 / kRate};
}

void TimelineMixer::push(std::size_t input, Clock::time_point captured, std::span<const float> stereo) {
  std::lock_guard lock(mutex_);
  if (!started_ || finished_ || input >= inputs_.size()) return;
  Input& in = inputs_[input];
  const auto n = static_cast<std::int64_t>(stereo.size() / 2);
  if (in.lost || n == 0) return;
  const std::int64_t stamped = wall_frame(captured);
  if (!in.synced || std::abs(stamped - in.next_wall) > frames_at(kResyncTolerance)) {
    in.next_wall = stamped;
    in.synced = true;
  }
  const std::int64_t w0 = in.next_wall;
  // Counts dropped frames too, so the position stays right across a pause.
  in.next_wall += n;
  in.stalled = false;

  // Walk the buffer in runs that are either dropped (before t0, paused) or contiguous on the
  // active timeline.
  std::int64_t i = 0;
  while (i < n) {
    const std::int64_t w = w0 + i;
    if (w < 0) {
      i += std::min(n - i, -w);
      continue;
    }
    std::int64_t offset = 0, run_end = kNoEnd, skip_to = -1;
    for (const Pause& p : pauses_) {
      if (w >= p.end) {
        offset = p.before + (p.end - p.start);
        continue;
      }
      if (w >= p.start) skip_to = p.end;
      else run_end = p.start;
      break;
    }
    if (skip_to >= 0) {
      // A buffer of 480 frames at wall frame 47900 meeting a pause at 48000 places 100 frames,
      // then jumps to the pause's end; an open pause drops the rest.
      i = skip_to == kNoEnd ? n : std::min(n, skip_to - w0);
      continue;
    }
    const std::int64_t len = std::min(n - i, run_end == kNoEnd ? n - i : run_end - w);
    place(in, w - offset, stereo.data() + 2 * i, len);
    i += len;
  }
}

void TimelineMixer::place(Input& in, std::int64_t active, const float* frames, std::int64_t count) {
  // With mixed_ at 1000, 480 frames for position 900 lose their first 100, and 380 go in at 1000.
  if (active < mixed_) {  // already mixed: too late
    const std::int64_t late = std::min(count, mixed_ - active);
    active += late;
    frames += 2 * late;
    count -= late;
  }
  if (count <= 0) return;
  const std::int64_t end = active + count;
  const std::int64_t keep_from = end - capacity_;  // older frames do not fit beside these
  auto slot = [&](std::int64_t p) { return static_cast<std::size_t>(p % capacity_) * 2; };
  // A gap since the last delivery is silence, not whatever the ring held there before.
  for (std::int64_t p = std::max({in.filled, mixed_, keep_from}); p < active; ++p) {
    in.ring[slot(p)] = 0.0f;
    in.ring[slot(p) + 1] = 0.0f;
  }
  for (std::int64_t p = std::max(active, keep_from); p < end; ++p) {
    const float* f = frames + 2 * (p - active);
    in.ring[slot(p)] = clean(f[0]);
    in.ring[slot(p) + 1] = clean(f[1]);
  }
  // Never moves back: a resync to an earlier position overwrites samples but keeps the later ones
  // counted as delivered.
  in.filled = std::max(in.filled, end);
}

void TimelineMixer::lose(std::size_t input) {
  std::lock_guard lock(mutex_);
  if (input < inputs_.size()) inputs_[input].lost = true;
}

void TimelineMixer::mix_until(std::chrono::nanoseconds active, std::vector<std::int16_t>& out) {
  out.clear();
  std::lock_guard lock(mutex_);
  if (!started_ || finished_) return;
  const std::int64_t target = frames_at(active);
  const std::int64_t allowance = frames_at(kStallAllowance);
  std::int64_t end = target;
  for (Input& in : inputs_) {
    if (in.lost || in.stalled) continue;
    // The allowance is 14400 frames. For a target of 48000, an input filled to 33600 holds the mix
    // there, while one at 33599 is left behind.
    if (in.filled < target - allowance) {
      in.stalled = true;  // silence for it until it delivers again
      continue;
    }
    end = std::min(end, in.filled);
  }
  if (end > mixed_) mix_to(end, out);
}

void TimelineMixer::finish(std::chrono::nanoseconds active, std::vector<std::int16_t>& out) {
  out.clear();
  std::lock_guard lock(mutex_);
  if (!started_ || finished_) return;
  finished_ = true;
  const std::int64_t target = frames_at(active);
  if (target > mixed_) mix_to(target, out);
  limiter_.flush(out);
  written_ = mixed_;
}

void TimelineMixer::mix_to(std::int64_t end, std::vector<std::int16_t>& out) {
  for (std::int64_t p = mixed_; p < end; ++p) {
    float left = 0.0f, right = 0.0f;
    for (const Input& in : inputs_) {
      // The ring holds only the last capacity_ frames before filled; an older position shares its
      // slot with newer sound and must not be read.
      if (p >= in.filled || p < in.filled - capacity_) continue;  // not delivered, or overwritten
      const std::size_t s = static_cast<std::size_t>(p % capacity_) * 2;
      left += in.ring[s];
      right += in.ring[s + 1];
    }
    limiter_.push(left, right, out);
  }
  mixed_ = end;
  // The limiter keeps its look-ahead back: after the first 960 mixed frames, 864 have come out.
  written_ = mixed_ - static_cast<std::int64_t>(limiter_.held());
}

std::int64_t TimelineMixer::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

}  // namespace tavrino::audio_mixer
