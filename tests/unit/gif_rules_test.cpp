// GIF export rules: picture size, which frames become pictures, progress, and the
// exact-palette or quantised colour reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "editor_engine/gif_rules.hpp"

namespace tavrino::editor {
namespace {

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

TEST(GifRules, SizeRule) {
  struct Case {
    std::uint32_t w, h;
    GifSize expected;
  };
  const std::vector<Case> cases{
      {1920, 1080, {720, 405}},
      {1280, 720, {720, 405}},
      {100, 80, {160, 128}},     // widened to 160, height follows
      {2000, 200, {720, 120}},   // 72 raised to 120
      {720, 1280, {720, 1280}},  // portrait keeps its shape
      {1440, 1081, {720, 541}},  // 540.5 rounds away from zero
      {1440, 1079, {720, 540}},  // 539.5 rounds away from zero
      {400, 400, {400, 400}},    // inside 160..720: kept
      {2, 2, {160, 160}},
      {0, 100, {160, 16000}},    // no width: counted as 1
  };
  for (const auto& c : cases) EXPECT_EQ(gif_size(c.w, c.h), c.expected) << c.w << " x " << c.h;
}

// Time stamps as the decoder hands them over: frame n at n / fps seconds, in the stream's time
// base, rescaled to 100-ns units with rounding to nearest.
std::vector<std::int64_t> frame_times(double fps, int frames, std::int64_t time_base_den) {
  std::vector<std::int64_t> t;
  for (int n = 0; n < frames; ++n) {
    const auto ticks = std::llround(n * static_cast<double>(time_base_den) / fps);
    t.push_back(std::llround(static_cast<double>(ticks) * 10'000'000.0 / static_cast<double>(time_base_den)));
  }
  return t;
}

// Runs the picker over the frames as the export loop does; returns the kept frame numbers.
std::vector<int> pick(const std::vector<std::int64_t>& times, const JobTimeRange& range) {
  GifFramePicker picker(range);
  std::vector<int> kept;
  for (std::size_t n = 0; n < times.size(); ++n) {
    const auto verdict = picker.classify(times[n]);
    if (verdict == GifFramePicker::Verdict::stop) break;
    if (verdict == GifFramePicker::Verdict::skip) continue;
    picker.taken(times[n]);
    kept.push_back(static_cast<int>(n));
  }
  return kept;
}

std::vector<int> every(int step, int count, int first = 0) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

TEST(GifRules, FramePickingBySourceRate) {
  struct Case {
    double fps;
    std::int64_t time_base_den;  // 10'000'000: times already in 100-ns units
    std::vector<int> expected;   // of a three-second recording
  };
  const std::vector<Case> cases{
      {30, 15360, every(3, 30)},     // 10 pictures a second
      {30, 10'000'000, every(3, 30)},
      {60, 15360, every(5, 36)},     // 12 a second
      {60, 90000, every(5, 36)},
      {10, 15360, every(1, 30)},     // every frame
      {24, 12288, every(2, 36)},
      {30000.0 / 1001, 30000, every(3, 30)},
  };
  for (const auto& c : cases) {
    const auto times = frame_times(c.fps, static_cast<int>(std::llround(c.fps * 3)), c.time_base_den);
    const auto range = job_time_range(0, 0, 3.0);
    const auto kept = pick(times, range);
    EXPECT_EQ(kept, c.expected) << c.fps << " fps, time base 1/" << c.time_base_den;
    // Whatever the rate, the pictures play the three seconds they stand for, each as long as
    // the source time up to the next one.
    GifDelays delays(range.start);
    int total = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const std::int64_t next = i + 1 < kept.size() ? times[kept[i + 1]] : range.end;
      const int d = delays.until(next);
      EXPECT_NEAR(d, (next - times[kept[i]]) / 100'000.0, 1.0) << c.fps << " fps, picture " << i;
      total += d;
    }
    EXPECT_EQ(total, 300) << c.fps << " fps";
  }
}

TEST(GifRules, DelaysAddUpToTheSourceTime) {
  struct Case {
    std::int64_t start;
    std::vector<std::int64_t> until;  // source times, 100-ns units
    std::vector<int> delays;          // hundredths
  };
  const std::vector<Case> cases{
      // 60 fps, every fifth frame: 83.3 ms each, the rounding carried over.
      {0, {833'333, 1'666'667, 2'500'000, 3'333'333}, {8, 9, 8, 8}},
      // The first picture stands for the range from its start, not from its own frame.
      {10'100'000, {11'000'000, 12'000'000}, {9, 10}},
      // Too short a last picture is shown for the shortest delay players honour; what it took
      // more is taken back from the next picture.
      {0, {1'000'000, 1'050'000, 2'000'000}, {10, 2, 8}},
      // A time before the last one (out of order) still shows the picture for the shortest delay.
      {0, {1'000'000, 900'000}, {10, 2}},
      // A picture of more than ten minutes is shown for the longest delay a GIF holds.
      {0, {7'000'000'000}, {65535}},
  };
  for (const auto& c : cases) {
    GifDelays delays(c.start);
    std::vector<int> got;
    for (std::int64_t t : c.until) got.push_back(delays.until(t));
    EXPECT_EQ(got, c.delays) << "from " << c.start;
  }
}

TEST(GifRules, FramePickingWithinRange) {
  const auto times = frame_times(30, 150, 15360);  // five seconds
  // From 1 s to 2 s: frame 30 first, frame 60 (exactly at the end) still taken, 61 stops.
  EXPECT_EQ(pick(times, job_time_range(1, 2, 5)), every(3, 11, 30));
  // A start between frames: the first frame at or after it.
  EXPECT_EQ(pick(times, job_time_range(1.01, 1.2, 5)), (std::vector<int>{31, 34}));
  // A range before the first frame ends at once.
  EXPECT_TRUE(pick(times, job_time_range(-2, -1, 5)).empty());
}

TEST(GifRules, FramePickerMovesOnlyOnTakenFrames) {
  GifFramePicker picker(job_time_range(0, 1, 10));
  using V = GifFramePicker::Verdict;
  EXPECT_EQ(picker.classify(0), V::take);
  // The job dropped that frame (too few bytes): the next one is still wanted.
  EXPECT_EQ(picker.classify(333'333), V::take);
  picker.taken(333'333);
  EXPECT_EQ(picker.next_wanted(), 1'166'666);
  EXPECT_EQ(picker.classify(1'166'665), V::skip);
  EXPECT_EQ(picker.classify(1'166'666), V::take);
  picker.taken(9'500'000);
  EXPECT_EQ(picker.classify(10'000'000), V::skip);
  EXPECT_EQ(picker.classify(10'000'001), V::stop);  // past the end (1 s) wins over skipping
  GifFramePicker late(job_time_range(0, 0, 1e300));
  late.taken(k_max - 5);
  EXPECT_EQ(late.next_wanted(), k_max);
}

TEST(GifRules, Progress) {
  const GifFramePicker picker(job_time_range(1, 3, 10));  // span 20'000'000
  struct Case {
    std::int64_t t;
    int expected;
  };
  const std::vector<Case> cases{
      {10'000'000, 0}, {5'000'000, 0},                        // before the start: 0
      {11'000'000, 4},                                        // 4.75 truncated
      {20'000'000, 47}, {29'999'999, 94}, {30'000'000, 95},
      {90'000'000, 95},                                       // clamped
  };
  for (const auto& c : cases) EXPECT_EQ(picker.progress(c.t), c.expected) << c.t;
  EXPECT_EQ(GifFramePicker(job_time_range(3, 0, 3)).progress(30'000'001), 95);  // span 1
}

TEST(GifRules, BgraToOpaqueRgba) {
  std::vector<std::uint8_t> px{1, 2, 3, 0, 10, 20, 30, 128, 7, 7};  // two pixels and a stray tail
  bgra_to_opaque_rgba(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{3, 2, 1, 255, 30, 20, 10, 255, 7, 7}));
}

std::vector<std::uint8_t> rgba_of(const std::vector<std::uint32_t>& rgb) {
  std::vector<std::uint8_t> px;
  for (auto c : rgb) px.insert(px.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 255});
  return px;
}

void expect_exact(const std::vector<std::uint8_t>& px, const IndexedPicture& pic) {
  ASSERT_EQ(pic.indices.size(), px.size() / 4);
  for (std::size_t i = 0; i < pic.indices.size(); ++i) {
    const std::size_t e = pic.indices[i];
    ASSERT_LT(e, pic.colour_count());
    ASSERT_EQ(pic.palette[e * 3], px[i * 4]) << i;
    ASSERT_EQ(pic.palette[e * 3 + 1], px[i * 4 + 1]) << i;
    ASSERT_EQ(pic.palette[e * 3 + 2], px[i * 4 + 2]) << i;
  }
}

TEST(GifRules, ExactPaletteUpTo256Colours) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> pixels;
    std::size_t colours;
  };
  std::vector<std::uint32_t> flat(160 * 120, 0x2B2D31);
  std::vector<std::uint32_t> two(160 * 120, 0xFFFFFF);
  for (std::size_t i = 0; i < two.size(); i += 7) two[i] = 0x000000;
  std::vector<std::uint32_t> full;  // 256 colours, four times over
  for (int r = 0; r < 4; ++r)
    for (std::uint32_t i = 0; i < 256; ++i) full.push_back(i << 16 | (255 - i) << 8 | (i * 7 % 256));
  const std::vector<Case> cases{{"flat screen", flat, 1}, {"text on white", two, 2}, {"256 colours", full, 256}};
  IndexedPicture pic;  // reused, as the writer does
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto px = rgba_of(c.pixels);
    reduce_colours(px, c.pixels.size(), pic);
    EXPECT_FALSE(pic.quantised);
    EXPECT_EQ(pic.colour_count(), c.colours);
    expect_exact(px, pic);
  }
  // Order of first appearance.
  const auto px = rgba_of({0x0000FF, 0x00FF00, 0x0000FF, 0xFF0000});
  reduce_colours(px, 4, pic);
  EXPECT_EQ(pic.palette, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));
  EXPECT_EQ(pic.indices, (std::vector<std::uint8_t>{0, 1, 0, 2}));
}

TEST(GifRules, The257thColourQuantisesTheWholePicture) {
  std::vector<std::uint32_t> rgb;
  for (std::uint32_t i = 0; i < 256; ++i) rgb.push_back(i * 0x010101u);
  rgb.push_back(0x0000FF);  // the 257th comes last
  for (int k = 0; k < 3; ++k) rgb.insert(rgb.end(), rgb.begin(), rgb.begin() + 257);
  const auto px = rgba_of(rgb);
  IndexedPicture pic;
  reduce_colours(px, rgb.size(), pic);
  EXPECT_TRUE(pic.quantised);
  EXPECT_EQ(pic.colour_count(), 256u);
  ASSERT_EQ(pic.indices.size(), rgb.size());
  // Every pixel takes its nearest palette entry (sum of channel differences).
  auto distance = [&](std::size_t entry, std::size_t pixel) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(pic.palette[entry * 3 + c]) - int(px[pixel * 4 + c]));
    return d;
  };
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    int best = 1000;
    for (std::size_t e = 0; e < 256; ++e) best = std::min(best, distance(e, i));
    ASSERT_EQ(distance(pic.indices[i], i), best) << "pixel " << i;
  }
  // Reused for a flat picture: back to an exact palette of one colour.
  const auto flat = rgba_of(std::vector<std::uint32_t>(500, 0x123456));
  reduce_colours(flat, 500, pic);
  EXPECT_FALSE(pic.quantised);
  EXPECT_EQ(pic.palette, (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_EQ(pic.indices.size(), 500u);
}

}  // namespace
}  // namespace tavrino::editor
