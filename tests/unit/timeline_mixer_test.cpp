#include "audio_mixer/timeline_mixer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "audio_mixer/audio_mixer.hpp"

namespace tavrino::audio_mixer {
namespace {

using namespace std::chrono_literals;
using Clock = TimelineMixer::Clock;
using std::chrono::nanoseconds;

constexpr std::int64_t kMs = 48;  // frames per millisecond

// A source whose sample number k is recognisable in the output: left and right carry k in two
// small, distinct values (well below the limiter's threshold, so they pass unchanged).
float left_of(std::int64_t k) { return static_cast<float>(k % 4000 + 1) / 16384.0f; }
float right_of(std::int64_t k) { return -static_cast<float>(k % 3000 + 1) / 16384.0f; }

std::vector<float> frames(std::int64_t first, std::int64_t count, float scale = 1.0f) {
  std::vector<float> v;
  for (std::int64_t k = first; k < first + count; ++k) {
    v.push_back(scale * left_of(k));
    v.push_back(scale * right_of(k));
  }
  return v;
}

// The recorder's side: every chunk appended, as the writer would count them.
struct Output {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> chunk;
  std::int64_t size() const { return static_cast<std::int64_t>(all.size() / 2); }
  void mix(TimelineMixer& m, nanoseconds active) {
    m.mix_until(active, chunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  void finish(TimelineMixer& m, nanoseconds active) {
    m.finish(active, chunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  // Output frame j holds source sample k.
  bool holds(std::int64_t j, std::int64_t k) const {
    return all[2 * j] == to_s16(left_of(k)) && all[2 * j + 1] == to_s16(right_of(k));
  }
  bool silent(std::int64_t j) const { return all[2 * j] == 0 && all[2 * j + 1] == 0; }
};

nanoseconds ms(std::int64_t v) { return std::chrono::milliseconds(v); }

struct Fixture {
  Clock::time_point t0 = Clock::time_point{} + 1000s;
  TimelineMixer mixer{1};
  Output out;
  std::int64_t next = 0;  // next source sample
  // Delivers `count` frames captured from wall time `at_ms` on (relative to t0).
  void deliver(double at_ms, std::int64_t count, std::size_t input = 0) {
    const auto stamp = t0 + nanoseconds(static_cast<std::int64_t>(at_ms * 1e6));
    auto f = frames(next, count);
    mixer.push(input, stamp, f);
    next += count;
  }
};

TEST(TimelineMixer, SoundBeforeT0IsDroppedAndFrameZeroIsCapturedAtT0) {
  Fixture f;
  f.mixer.start(f.t0);
  // A backlog from before the first video frame: 300 ms of sound, the last 100 ms after t0.
  f.deliver(-200, 300 * kMs);
  f.out.finish(f.mixer, ms(100));
  ASSERT_EQ(f.out.size(), 100 * kMs);
  for (std::int64_t j = 0; j < f.out.size(); ++j) ASSERT_TRUE(f.out.holds(j, 200 * kMs + j)) << j;
  // Nothing arrives before start(): there is no timeline yet.
  TimelineMixer early(1);
  early.push(0, f.t0, frames(0, 480));
  early.start(f.t0);
  Output o;
  o.finish(early, ms(10));
  for (std::int64_t j = 0; j < o.size(); ++j) ASSERT_TRUE(o.silent(j));
}

TEST(TimelineMixer, JitterNeitherAddsNorDropsSamples) {
  Fixture f;
  f.mixer.start(f.t0);
  // 10 ms buffers whose stamps wobble by up to ±8 ms around the truth.
  const double wobble[] = {0, 6, -8, 3, 8, -5, 0, 7, -7, 2};
  for (int b = 0; b < 100; ++b) {
    f.deliver(5 + 10.0 * b + wobble[b % 10], 10 * kMs);
    f.out.mix(f.mixer, ms(5 + 10 * (b + 1)));
  }
  f.out.finish(f.mixer, ms(1005));
  ASSERT_EQ(f.out.size(), 1005 * kMs);
  for (std::int64_t j = 0; j < 5 * kMs; ++j) ASSERT_TRUE(f.out.silent(j)) << j;  // before the first sound
  for (std::int64_t j = 5 * kMs; j < f.out.size(); ++j) ASSERT_TRUE(f.out.holds(j, j - 5 * kMs)) << j;
}

TEST(TimelineMixer, RealGapsAreSilenceAndLaterSoundKeepsItsTime) {
  Fixture f;
  f.mixer.start(f.t0);
  f.deliver(0, 100 * kMs);
  // The server lost 50 ms: the next buffer is stamped at 150 ms, not where counting would put it.
  const std::int64_t second = f.next;
  f.deliver(150, 100 * kMs);
  f.out.finish(f.mixer, ms(250));
  ASSERT_EQ(f.out.size(), 250 * kMs);
  EXPECT_TRUE(f.out.holds(100 * kMs - 1, 100 * kMs - 1));
  for (std::int64_t j = 100 * kMs; j < 150 * kMs; ++j) ASSERT_TRUE(f.out.silent(j)) << j;
  for (std::int64_t j = 150 * kMs; j < 250 * kMs; ++j) ASSERT_TRUE(f.out.holds(j, second + j - 150 * kMs)) << j;
}

TEST(TimelineMixer, NoSilenceAheadOfRealSamples) {
  // Two inputs; the mix goes only as far as both have delivered, whatever is asked.
  Fixture f;
  TimelineMixer mixer(2);
  mixer.start(f.t0);
  Output out;
  mixer.push(0, f.t0, frames(0, 30 * kMs));
  mixer.push(1, f.t0, frames(0, 20 * kMs, 0.0f));
  out.mix(mixer, ms(33));
  EXPECT_EQ(out.size() + static_cast<std::int64_t>(Limiter::kLookahead), 20 * kMs);
  mixer.push(1, f.t0 + 20ms, frames(20 * kMs, 20 * kMs, 0.0f));
  out.mix(mixer, ms(33));  // never past what was asked
  EXPECT_EQ(out.size() + static_cast<std::int64_t>(Limiter::kLookahead), 30 * kMs);
  mixer.push(0, f.t0 + 30ms, frames(30 * kMs, 40 * kMs));
  mixer.push(1, f.t0 + 40ms, frames(40 * kMs, 30 * kMs, 0.0f));
  out.mix(mixer, ms(66));
  out.finish(mixer, ms(70));
  ASSERT_EQ(out.size(), 70 * kMs);
  for (std::int64_t j = 0; j < out.size(); ++j) ASSERT_TRUE(out.holds(j, j)) << j;  // in order, no hole
}

TEST(TimelineMixer, InputsAreSummed) {
  Fixture f;
  TimelineMixer mixer(2);
  mixer.start(f.t0);
  mixer.push(0, f.t0, std::vector<float>(2 * 480, 0.25f));
  mixer.push(1, f.t0, std::vector<float>(2 * 480, -0.125f));
  Output out;
  out.finish(mixer, ms(10));
  ASSERT_EQ(out.size(), 480);
  for (auto s : out.all) ASSERT_EQ(s, to_s16(0.125f));
}

TEST(TimelineMixer, AStalledInputCountsAsSilenceAfterTheAllowance) {
  Fixture f;
  TimelineMixer mixer(2);
  mixer.start(f.t0);
  Output out;
  const std::int64_t allowance = TimelineMixer::kStallAllowance.count() * kMs;
  // Input 1 delivers 100 ms and then nothing; input 0 keeps going.
  mixer.push(1, f.t0, frames(0, 100 * kMs, 0.0f));
  for (int b = 0; b < 100; ++b) {
    mixer.push(0, f.t0 + ms(10 * b), frames(10 * b * kMs, 10 * kMs));
    out.mix(mixer, ms(10 * (b + 1)));
    const std::int64_t asked = 10 * (b + 1) * kMs;
    if (asked - 100 * kMs <= allowance) {  // still waiting for input 1
      ASSERT_LE(out.size(), 100 * kMs) << b;
    }
  }
  EXPECT_GT(out.size(), 900 * kMs);  // it went on without input 1
  // Input 1's late sound for time already written is dropped; what is new is mixed again.
  mixer.push(1, f.t0 + 150ms, frames(0, 10 * kMs, 0.0f));
  out.finish(mixer, ms(1000));
  ASSERT_EQ(out.size(), 1000 * kMs);
  for (std::int64_t j = 0; j < out.size(); ++j) ASSERT_TRUE(out.holds(j, j)) << j;
}

TEST(TimelineMixer, ALostInputIsSilenceAtOnce) {
  Fixture f;
  TimelineMixer mixer(2);
  mixer.start(f.t0);
  mixer.push(0, f.t0, frames(0, 50 * kMs));
  mixer.push(1, f.t0, frames(0, 20 * kMs, 0.0f));
  mixer.lose(1);
  Output out;
  out.mix(mixer, ms(50));
  EXPECT_EQ(out.size() + static_cast<std::int64_t>(Limiter::kLookahead), 50 * kMs);
  mixer.push(1, f.t0 + 20ms, frames(0, 20 * kMs));  // nothing more is taken from it
  out.finish(mixer, ms(50));
  for (std::int64_t j = 0; j < out.size(); ++j) ASSERT_TRUE(out.holds(j, j)) << j;
}

TEST(TimelineMixer, PausedSoundIsDroppedAndTheTimelineSkipsThePause) {
  Fixture f;
  f.mixer.start(f.t0);
  // One continuous stream, 10 ms buffers, from 0 to 600 ms wall time; paused from 195 ms to
  // 405 ms (neither on a buffer boundary).
  f.mixer.pause(f.t0 + 195ms);
  f.mixer.resume(f.t0 + 405ms);
  for (int b = 0; b < 60; ++b) f.deliver(10.0 * b, 10 * kMs);
  EXPECT_EQ(f.mixer.active_at(f.t0 + 600ms), ms(390));
  EXPECT_EQ(f.mixer.active_at(f.t0 + 300ms), ms(195));  // frozen while paused
  f.out.finish(f.mixer, ms(390));
  ASSERT_EQ(f.out.size(), 390 * kMs);
  for (std::int64_t j = 0; j < 195 * kMs; ++j) ASSERT_TRUE(f.out.holds(j, j)) << j;
  // Right after the pause comes the sound captured at resume.
  for (std::int64_t j = 195 * kMs; j < 390 * kMs; ++j) ASSERT_TRUE(f.out.holds(j, j + 210 * kMs)) << j;
}

TEST(TimelineMixer, RepeatedPausesAddUp) {
  Fixture f;
  f.mixer.start(f.t0);
  f.mixer.pause(f.t0 + 100ms);
  f.mixer.pause(f.t0 + 150ms);  // ignored: already paused
  f.mixer.resume(f.t0 + 200ms);
  f.mixer.resume(f.t0 + 250ms);  // ignored: not paused
  f.mixer.pause(f.t0 + 300ms);
  f.mixer.resume(f.t0 + 350ms);
  EXPECT_EQ(f.mixer.active_at(f.t0 + 400ms), ms(250));
  for (int b = 0; b < 40; ++b) f.deliver(10.0 * b, 10 * kMs);
  f.out.finish(f.mixer, ms(250));
  ASSERT_EQ(f.out.size(), 250 * kMs);
  for (std::int64_t j = 0; j < 100 * kMs; ++j) ASSERT_TRUE(f.out.holds(j, j)) << j;
  for (std::int64_t j = 100 * kMs; j < 200 * kMs; ++j) ASSERT_TRUE(f.out.holds(j, j + 100 * kMs)) << j;
  for (std::int64_t j = 200 * kMs; j < 250 * kMs; ++j) ASSERT_TRUE(f.out.holds(j, j + 150 * kMs)) << j;
}

TEST(TimelineMixer, FinishGivesExactlyTheActiveTimeOnce) {
  for (std::int64_t delivered : {0, 10, 33, 50}) {
    SCOPED_TRACE(delivered);
    Fixture f;
    f.mixer.start(f.t0);
    if (delivered) f.deliver(0, delivered * kMs);
    f.out.mix(f.mixer, ms(20));
    f.out.finish(f.mixer, ms(33));
    EXPECT_EQ(f.out.size(), 33 * kMs);
    EXPECT_EQ(f.mixer.written(), 33 * kMs);
    f.out.finish(f.mixer, ms(66));
    f.out.mix(f.mixer, ms(66));
    EXPECT_EQ(f.out.size(), 33 * kMs);
  }
}

TEST(TimelineMixer, SteadyStateReusesTheOutputBuffer) {
  Fixture f;
  f.mixer.start(f.t0);
  const std::int16_t* data = nullptr;
  for (int b = 0; b < 200; ++b) {
    f.deliver(10.0 * b, 10 * kMs);
    f.mixer.mix_until(ms(10 * (b + 1)), f.out.chunk);
    if (b == 20) data = f.out.chunk.data();
    if (b > 20) {
      ASSERT_EQ(f.out.chunk.data(), data) << b;
    }
  }
}

TEST(TimelineMixer, AMixFarBehindLosesTheOldestSoundNotMemory) {
  Fixture f;
  f.mixer.start(f.t0);
  const std::int64_t capacity = std::chrono::milliseconds(TimelineMixer::kCapacity).count() * kMs;
  for (int b = 0; b < 500; ++b) f.deliver(10.0 * b, 10 * kMs);  // 5 s, never mixed meanwhile
  f.out.finish(f.mixer, ms(5000));
  ASSERT_EQ(f.out.size(), 5000 * kMs);
  const std::int64_t kept_from = 5000 * kMs - capacity;
  for (std::int64_t j = 0; j < kept_from; ++j) ASSERT_TRUE(f.out.silent(j)) << j;
  for (std::int64_t j = kept_from; j < f.out.size(); ++j) ASSERT_TRUE(f.out.holds(j, j)) << j;
}

TEST(FramesAt, RoundsToTheNearestFrame) {
  EXPECT_EQ(frames_at(nanoseconds(0)), 0);
  EXPECT_EQ(frames_at(ms(1)), 48);
  EXPECT_EQ(frames_at(nanoseconds(10'416)), 0);  // just under half a frame
  EXPECT_EQ(frames_at(nanoseconds(10'417)), 1);
  EXPECT_EQ(frames_at(-ms(1)), -48);
  EXPECT_EQ(frames_at(std::chrono::hours(10)), 10LL * 3600 * 48000);
}

}  // namespace
}  // namespace tavrino::audio_mixer
