/*
 * Feeds synthetic signals to the sample conversion, the resampler and the limiter, and checks
 * output lengths, sample values and distortion. resample() and limit() each push a whole
 * interleaved signal through one stage and then flush it, so the tests see the held-back tail as
 * well. tones() builds limiter input, while signal_to_residual_db() and power_at() measure how
 * much of a result belongs to a given frequency. The resampler and the limiter carry state from
 * call to call, so cases that must not affect each other build their own.
 */
#include "audio_mixer/audio_mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "audio_mixer/limiter.hpp"

namespace tavrino::audio_mixer {
namespace {

TEST(ToS16, ClampsScalesAndTruncates) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (const Case& c : std::vector<Case>{{1.5f, 32767},
                                         {1.0f, 32767},
                                         {-1.0f, -32767},
                                         {-1.5f, -32767},
                                         {0.0f, 0},
                                         {-0.5f, -16383},  // −16383.5 truncates towards zero
                                         {std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(to_s16(c.in), c.out) << c.in;
  }
}

// Feeds `in` (interleaved, `channels`) in buffers of the given sizes, cycling, then flushes.
std::vector<float> resample(StereoResampler& r, const std::vector<float>& in, std::vector<std::size_t> sizes) {
  std::vector<float> out;
  const std::uint32_t ch = r.channels();
  std::size_t pos = 0;
  for (std::size_t k = 0; pos < in.size(); ++k) {
    // Sizes are in frames while n and pos count samples, hence the factor ch: with 2 channels a
    // size of 441 passes 882 samples. The min cuts the last buffer to what is left. For non-empty
    // input, sizes needs at least one entry and not only zeros, or the loop cannot advance.
    const std::size_t n = std::min(sizes[k % sizes.size()] * ch, in.size() - pos);
    r.process(in.data() + pos, n, out);
    pos += n;
  }
  r.flush(out);
  return out;
}

StereoResampler make(std::uint32_t channels, std::uint32_t rate) {
  auto r = StereoResampler::create(channels, rate);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return std::move(*r);
}

TEST(StereoResampler, OutputFollowsTheRateRatioAcrossBuffers) {
  struct Case {
    std::uint32_t rate, channels;
    std::size_t buffer, buffers, expected_frames;
  };
  for (const Case& c : std::vector<Case>{{44100, 2, 441, 100, 48000},  // 441 frames → 480, buffer after buffer
                                         {44100, 1, 441, 100, 48000},
                                         {48000, 2, 441, 10, 4410},
                                         {96000, 2, 10, 960, 4800},
                                         {8000, 1, 1, 800, 4800},
                                         {192000, 2, 1, 1920, 480}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, buffers of " +
                 std::to_string(c.buffer));
    auto r = make(c.channels, c.rate);
    std::vector<float> in(c.buffer * c.buffers * c.channels, 0.25f);
    // Output is stereo whatever the input's channel count, so samples are twice the frames. The
    // frame count is buffer * buffers * 48000 / rate: 1920 frames at 192000 Hz give 480, though
    // each one-frame buffer is worth only a quarter of an output frame.
    EXPECT_EQ(resample(r, in, {c.buffer}).size(), c.expected_frames * 2);
  }
}

TEST(StereoResampler, RejectsNoChannelsOrNoRate) {
  EXPECT_FALSE(StereoResampler::create(0, 48000));
  EXPECT_FALSE(StereoResampler::create(2, 0));
}

TEST(StereoResampler, At48kCopiesFramesAndDropsPartialFrame) {
  auto r = make(2, 48000);
  std::vector<float> out;
  const float in[] = {0.5f, -0.25f, 0.1f, 0.2f, 0.9f};  // the fifth sample is half a frame
  r.process(in, 5, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f, 0.1f, 0.2f}));
  // The half frame of the call before is not carried over either: if it were, this one sample
  // would complete it and the size would grow to 6.
  r.process(in, 1, out);  // less than a frame: nothing
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(r.delay_frames(), 0.0);
}

TEST(StereoResampler, ChannelSelection) {
  // Mono goes to both sides, also through the resampler.
  for (std::uint32_t rate : {48000u, 44100u}) {
    auto r = make(1, rate);
    std::vector<float> mono(4410);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
    auto out = resample(r, mono, {441});
    ASSERT_FALSE(out.empty());
    for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << rate << " Hz, frame " << i / 2;
  }
  // Six channels: only the first two reach the output.
  auto r = make(6, 48000);
  std::vector<float> six;
  // The four extra channels are at full scale, so mixing in even one of them would break the exact
  // comparison below.
  for (int f = 0; f < 4; ++f) six.insert(six.end(), {0.25f, -0.5f, 1.0f, 1.0f, -1.0f, 1.0f});
  auto out = resample(r, six, {4});
  EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f, 0.25f, -0.5f, 0.25f, -0.5f, 0.25f, -0.5f}));
}

// Signal-to-residual of one channel of `x` against the best-fitting sine of `frequency` at 48 kHz,
// in dB, over the middle of the signal (the ends carry the filter's start and end).
double signal_to_residual_db(const std::vector<float>& stereo, double frequency) {
  // For 48000 frames this keeps 4800 up to 43199.
  const std::size_t frames = stereo.size() / 2, from = frames / 10, to = frames - frames / 10;
  double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / kRate;
    const double s = std::sin(w), c = std::cos(w), y = stereo[2 * i];
    ss += s * s, cc += c * c, sc += s * c, sy += s * y, cy += c * y;
  }
  // Least-squares fit of a * sin + b * cos, solved from its two normal equations. Fitting both
  // terms absorbs the unknown gain and phase shift of the filter, so only real distortion lands in
  // the residual. The determinant must not be zero, which rules out frequency 0, where every sine
  // term vanishes.
  const double det = ss * cc - sc * sc;
  const double a = (sy * cc - cy * sc) / det, b = (cy * ss - sy * sc) / det;
  double signal = 0, residual = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / kRate;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    residual += (stereo[2 * i] - fit) * (stereo[2 * i] - fit);
  }
  // Both sums are powers, hence the factor 10: 60 dB means the residual holds a millionth of the
  // signal's power.
  return 10 * std::log10(signal / residual);
}

TEST(StereoResampler, FiveKilohertzThroughA441DeviceStaysClean) {
  // Capture buffers of uneven sizes, as a server delivers them: the filter must run across them.
  for (std::uint32_t rate : {44100u, 22050u, 96000u}) {
    SCOPED_TRACE(rate);
    auto r = make(2, rate);
    std::vector<float> in(rate * 2);  // one second
    for (std::size_t f = 0; f < rate; ++f)
      in[2 * f] = in[2 * f + 1] =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 5000.0 * static_cast<double>(f) / rate));
    // The five sizes add up to 1875 frames, so the pattern repeats many times in a second of
    // input. A jump or lost frame at a buffer boundary would break the sine's phase and pull the
    // ratio down.
    auto out = resample(r, in, {441, 97, 1024, 13, 300});
    const double db = signal_to_residual_db(out, 5000.0);
    RecordProperty("snr_db_" + std::to_string(rate), std::to_string(db));
    EXPECT_GT(db, 60.0);
  }
}

// --- Limiter ---------------------------------------------------------------------------------

struct Limited {
  std::vector<std::int16_t> samples;
  std::size_t at_clamp = 0;
  // Counts samples, not frames, and needs a non-empty result: with no samples this is 0 / 0, which
  // is NaN.
  double fraction_at_clamp() const { return static_cast<double>(at_clamp) / static_cast<double>(samples.size()); }
};

Limited limit(const std::vector<float>& stereo) {
  Limiter l;
  Limited r;
  // The test on i + 1 skips an unpaired last sample and also holds for empty input, where size() -
  // 1 would wrap around.
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) l.push(stereo[i], stereo[i + 1], r.samples);
  l.flush(r.samples);
  // These bounds are the extremes to_s16 gives, so a sample that merely touches full scale counts
  // as clamped too.
  for (auto s : r.samples) r.at_clamp += (s >= 32767 || s <= -32767);
  return r;
}

std::vector<float> tones(std::initializer_list<std::pair<double, double>> parts, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> x(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    double v = 0;
    for (auto [frequency, amplitude] : parts)
      v += amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(f) / kRate);
    // The sum is stored unclamped and may pass 1.0, which the loud tests rely on.
    x[2 * f] = x[2 * f + 1] = static_cast<float>(v);
  }
  return x;
}

double power_at(const std::vector<std::int16_t>& stereo, double frequency) {
  double re = 0, im = 0;
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t i = frames / 4; i < frames; ++i) {  // after the gain has settled
    const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / kRate;
    // Correlating with both cosine and sine makes the result independent of phase. It is not
    // normalised and grows with the length, so compare only signals of equal length. For one
    // second, the last three quarters hold whole cycles of the frequencies asked for (675 at 900
    // Hz), which keeps one tone from leaking into another.
    re += stereo[2 * i] * std::cos(w);
    im += stereo[2 * i] * std::sin(w);
  }
  return re * re + im * im;
}

TEST(Limiter, QuietSoundPassesUnchangedAndEveryFrameComesOut) {
  auto x = tones({{440, 0.5}, {1000, 0.3}}, 0.5);
  auto r = limit(x);
  ASSERT_EQ(r.samples.size(), x.size());
  // The two amplitudes add up to at most 0.8, so the gain should stay at one. Comparing index by
  // index also shows that the lookahead adds no leading silence.
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(r.samples[i], to_s16(x[i])) << i;
}

TEST(Limiter, OutputLagsByTheLookahead) {
  Limiter l;
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < Limiter::kLookahead; ++i) l.push(0.1f, 0.1f, out);
  EXPECT_TRUE(out.empty());
  l.push(0.2f, 0.2f, out);
  // The push after kLookahead frames releases the oldest one, still at 0.1: 0.1 * 32767 = 3276.7,
  // truncated to 3276. The 0.2 frame comes out last, on flush, as 6553.
  EXPECT_EQ(out, (std::vector<std::int16_t>{3276, 3276}));
  l.flush(out);
  EXPECT_EQ(out.size(), 2 * (Limiter::kLookahead + 1));
  EXPECT_EQ(out.back(), 6553);
}

TEST(Limiter, TwoLoudSourcesAreNotClipped) {
  // Speech-band tone over loud system sound, each near full scale: the sum reaches 1.7.
  auto x = tones({{300, 0.85}, {1000, 0.85}}, 1.0);
  std::vector<std::int16_t> clamped;
  for (float v : x) clamped.push_back(to_s16(v));
  std::size_t clamped_at = 0;
  for (auto s : clamped) clamped_at += (s >= 32767 || s <= -32767);
  auto r = limit(x);
  const double clamp_only = static_cast<double>(clamped_at) / static_cast<double>(clamped.size());
  RecordProperty("clipped_clamp_only", std::to_string(clamp_only));
  RecordProperty("clipped_limited", std::to_string(r.fraction_at_clamp()));
  EXPECT_GT(clamp_only, 0.2);  // what the plain clamp did
  EXPECT_LT(r.fraction_at_clamp(), 0.001);
  // Distortion products (odd harmonics and intermodulation) stay far below the tones; the plain
  // clamp makes them loud.
  for (double product : {900.0, 1600.0, 3000.0, 2300.0}) {
    SCOPED_TRACE(product);
    const double tone = power_at(r.samples, 1000);
    EXPECT_GT(tone, 1e4 * power_at(r.samples, product));  // 40 dB
    // The same measure must fail on the clamped signal, which proves that it can detect this
    // distortion.
    EXPECT_LT(power_at(clamped, 1000), 1e4 * power_at(clamped, product));
  }
}

TEST(Limiter, SuddenFullScaleOnsetNeverReachesTheClamp) {
  std::vector<float> x(2 * 4800, 0.0f);
  x.resize(2 * 9600, 2.0f);  // silence, then both sources at full scale at once
  // i / 2 is the frame number, so both channels share a sign that flips on each frame, the fastest
  // swing the rate allows.
  for (std::size_t i = 0; i < 2 * 4800; ++i) x.push_back((i / 2) % 2 ? 2.0f : -2.0f);
  auto r = limit(x);
  // Zero includes the very first loud frame, so the gain must already be down when that frame
  // leaves the lookahead.
  EXPECT_EQ(r.at_clamp, 0u);
  // Frame 9000 lies in the steady 2.0 stretch, 4200 frames after the onset at frame 4800.
  EXPECT_GT(r.samples[2 * 9000], 25000);  // limited, not muted
}

}  // namespace
}  // namespace tavrino::audio_mixer
