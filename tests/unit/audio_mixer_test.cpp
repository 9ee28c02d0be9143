#include "audio_mixer/audio_mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace tavrino::audio_mixer {
namespace {

std::vector<std::int16_t> convert(const std::vector<float>& in, std::uint32_t channels, std::uint32_t rate) {
  return to_stereo_48k(in.data(), in.size(), channels, rate);
}

TEST(ToStereo48k, OutputFrameCounts) {
  struct Case {
    std::uint32_t rate, channels;
    std::size_t frames, expected_frames;
  };
  for (const Case& c : std::vector<Case>{{44100, 2, 441, 480},
                                         {44100, 1, 441, 480},
                                         {48000, 2, 441, 441},
                                         {96000, 2, 10, 5},
                                         {8000, 1, 1, 6},
                                         {192000, 2, 1, 1}}) {  // rounds to 0: at least one frame
    std::vector<float> in(c.frames * c.channels, 0.25f);
    auto out = convert(in, c.channels, c.rate);
    EXPECT_EQ(out.size(), c.expected_frames * 2) << c.rate << " Hz, " << c.channels << " ch";
  }
}

TEST(ToStereo48k, EmptyInputsGiveNothing) {
  const std::vector<float> two{0.5f, 0.5f};
  EXPECT_TRUE(to_stereo_48k(two.data(), 2, 0, 48000).empty());  // no channels
  EXPECT_TRUE(to_stereo_48k(two.data(), 0, 2, 48000).empty());  // no samples
  EXPECT_TRUE(to_stereo_48k(two.data(), 2, 2, 0).empty());      // no rate
  EXPECT_TRUE(to_stereo_48k(two.data(), 1, 2, 48000).empty());  // fewer samples than channels
  EXPECT_TRUE(to_stereo_48k(two.data(), 2, 3, 44100).empty());
}

TEST(ToStereo48k, At48kCopiesFramesAndDropsPartialFrame) {
  auto out = convert({0.5f, -0.25f, 0.1f, 0.2f, 0.9f}, 2, 48000);  // the fifth sample is half a frame
  EXPECT_EQ(out, (std::vector<std::int16_t>{16383, -8191, 3276, 6553}));
}

TEST(ToStereo48k, ChannelSelection) {
  // Mono goes to both sides, also through the resampler.
  for (std::uint32_t rate : {48000u, 44100u}) {
    std::vector<float> mono(441);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = std::sin(static_cast<float>(i) * 0.1f);
    auto out = convert(mono, 1, rate);
    ASSERT_FALSE(out.empty());
    for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << rate << " Hz, frame " << i / 2;
  }
  // Six channels: only the first two reach the output.
  std::vector<float> six;
  for (int f = 0; f < 4; ++f) six.insert(six.end(), {0.25f, -0.5f, 1.0f, 1.0f, -1.0f, 1.0f});
  auto out = convert(six, 6, 48000);
  EXPECT_EQ(out, (std::vector<std::int16_t>{8191, -16383, 8191, -16383, 8191, -16383, 8191, -16383}));
}

TEST(ToStereo48k, ClampsScalesAndTruncates) {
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
    auto out = convert({c.in}, 1, 48000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], c.out) << c.in;
  }
}

TEST(ToStereo48k, LinearInterpolationHoldsTheLastFrame) {
  // 24 kHz, two frames → four: positions 0, 0.5, 1, 1.5; the last one is capped at frame 1.
  auto out = convert({0.0f, 1.0f}, 1, 24000);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0, 16383, 16383, 32767, 32767, 32767, 32767}));
  // 96 kHz: every second input frame.
  out = convert({0.1f, 0.9f, 0.2f, 0.9f, 0.3f, 0.9f}, 1, 96000);
  EXPECT_EQ(out, (std::vector<std::int16_t>{3276, 3276, 6553, 6553, 9830, 9830}));
}

TEST(SampleConverters, Values) {
  EXPECT_FLOAT_EQ(s16_to_float(-32768), -1.0f);
  EXPECT_FLOAT_EQ(s16_to_float(0), 0.0f);
  EXPECT_NEAR(s16_to_float(32767), 0.99997f, 1e-5);
  EXPECT_FLOAT_EQ(u16_to_float(0), -1.0f);
  EXPECT_FLOAT_EQ(u16_to_float(32768), 0.0f);
  EXPECT_NEAR(u16_to_float(65535), 0.99997f, 1e-5);
}

TEST(SampleConverters, DecodeByFormatAndByteOrder) {
  std::vector<float> out;
  const unsigned char s16le[] = {0x00, 0x80, 0xff, 0x7f, 0x00};  // −32768, 32767, half a sample
  decode_samples(SampleFormat::s16, false, s16le, sizeof s16le, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
  const unsigned char s16be[] = {0x80, 0x00, 0x40, 0x00};
  decode_samples(SampleFormat::s16, true, s16be, sizeof s16be, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.5f}));
  const unsigned char u16le[] = {0x00, 0x00, 0x00, 0x80};
  decode_samples(SampleFormat::u16, false, u16le, sizeof u16le, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f}));
  const float f[] = {1.5f, -0.25f};
  decode_samples(SampleFormat::f32, false, f, sizeof f, out);
  EXPECT_EQ(out, (std::vector<float>{1.5f, -0.25f}));
  const unsigned char f32be[] = {0x3f, 0x00, 0x00, 0x00};  // 0.5
  decode_samples(SampleFormat::f32, true, f32be, sizeof f32be, out);
  EXPECT_EQ(out, (std::vector<float>{0.5f}));
}

std::vector<std::int16_t> counting(std::size_t n, int start = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((start + static_cast<int>(i)) % 30000);
  return v;
}

std::vector<std::int32_t> drain_all(SampleQueue& q) {
  std::vector<std::int32_t> out(q.size(), 0);
  drain_into(q, out.data(), out.size());
  return out;
}

TEST(SampleQueue, KeepsTheNewestSecond) {
  {
    SampleQueue q;  // one oversized append
    q.append(counting(100000));
    EXPECT_EQ(q.size(), kQueueCapacity);
    auto all = drain_all(q);
    EXPECT_EQ(all.front(), 4000);
    EXPECT_EQ(all.back(), 99999 % 30000);
  }
  {
    SampleQueue q;  // appends that overflow a nearly full queue drop only the oldest
    q.append(counting(90000));
    q.append(counting(10000, 90000));
    EXPECT_EQ(q.size(), kQueueCapacity);
    auto all = drain_all(q);
    EXPECT_EQ(all.front(), 4000);
    EXPECT_EQ(all.back(), 99999 % 30000);
  }
  SampleQueue q;
  q.append(counting(10));
  q.clear();
  EXPECT_EQ(q.size(), 0u);
}

TEST(DrainInto, AddsWhatIsQueuedAndLeavesTheRest) {
  SampleQueue q;
  q.append(std::vector<std::int16_t>{1, 2, 3});
  std::vector<std::int32_t> chunk{10, 10, 10, 10, 10};
  drain_into(q, chunk.data(), chunk.size());  // short source: its share starts the chunk
  EXPECT_EQ(chunk, (std::vector<std::int32_t>{11, 12, 13, 10, 10}));
  EXPECT_EQ(q.size(), 0u);

  q.append(std::vector<std::int16_t>{5, 6, 7, 8});
  std::vector<std::int32_t> two{0, 0};
  drain_into(q, two.data(), two.size());
  EXPECT_EQ(two, (std::vector<std::int32_t>{5, 6}));
  EXPECT_EQ(drain_all(q), (std::vector<std::int32_t>{7, 8}));  // leftovers wait for the next frame
}

TEST(MixChunk, SumsBothSourcesWithClamping) {
  SampleQueue system, mic;
  std::vector<std::int32_t> sums;
  std::vector<std::int16_t> out;

  system.append(std::vector<std::int16_t>{32767, -32768, 1000, 5});
  mic.append(std::vector<std::int16_t>{32767, -32768, -400});
  mix_chunk(&system, &mic, 3, sums, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32768, 600, 5, 0, 0}));
  EXPECT_EQ(system.size(), 0u);

  // Leftovers of one frame start the next; a missing source is silence.
  system.append(std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8});
  const auto* data = out.data();
  mix_chunk(&system, nullptr, 3, sums, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(out.data(), data);  // the output buffer is reused
  mix_chunk(nullptr, nullptr, 3, sums, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>(6, 0)));
  mix_chunk(&system, nullptr, 3, sums, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{7, 8, 0, 0, 0, 0}));
}

TEST(MixChunk, FramesPerVideoFrame) {
  EXPECT_EQ(chunk_frames(30), 1600u);
  EXPECT_EQ(chunk_frames(60), 800u);
  EXPECT_EQ(chunk_frames(7), 6857u);
  EXPECT_EQ(chunk_frames(0), 0u);
}

}  // namespace
}  // namespace tavrino::audio_mixer
