// The MP4 jobs' rules: even output sizes, ranges that keep nothing, each frame's own output time,
// and the names tried so that no earlier export is replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor_engine/job_rules.hpp"
#include "editor_engine/video_source.hpp"

namespace tavrino::editor {
namespace {

TEST(EditorJobRules, EvenFrameSize) {
  struct Case {
    std::uint32_t w, h;
    FrameSize expected;
  };
  const Case cases[] = {
      {1920, 1080, {1920, 1080}},
      {1365, 767, {1364, 766}},  // one column and one row fewer
      {321, 240, {320, 240}},
      {2, 3, {2, 2}},
      {3, 2, {2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(even_frame_size(c.w, c.h), c.expected) << c.w << " x " << c.h;
}

TEST(EditorJobRules, RangeStartingPastTheEnd) {
  struct Case {
    double start, end, duration;
    bool refused;
  };
  const Case cases[] = {
      {0, 0, 10, false},
      {9.9, 0, 10, false},
      {10, 0, 10, true},   // at the end: nothing left
      {12, 0, 10, true},   // past it, to the end
      {12, 15, 10, true},  // past it, with an end past it too
      {5, 2, 10, false},   // end before start: to the end
      {0, 0, 0, true},     // a clip without frames
      {-3, 1, 10, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(range_starts_past_end(job_time_range(c.start, c.end, c.duration), c.duration), c.refused)
        << c.start << ".." << c.end << " of " << c.duration;
}

TEST(EditorJobRules, EachFrameKeepsItsOwnTime) {
  constexpr std::int64_t ms = k_units_per_second / 1000;
  constexpr std::int64_t fallback = 333'333;
  struct Case {
    std::int64_t time, duration, offset;
    OutputFrameTime expected;
  };
  const Case cases[] = {
      {2000 * ms, 333'333, 2000 * ms, {0, 333'333}},
      // Frames 10 ms apart in a clip averaging 30 per second stay 10 ms apart.
      {2010 * ms, 10 * ms, 2000 * ms, {10 * ms, 10 * ms}},
      {2020 * ms, 150 * ms, 2000 * ms, {20 * ms, 150 * ms}},
      {6533 * ms, 0, 6520 * ms, {13 * ms, fallback}},  // between the start and the next frame
      {700 * ms, 0, 0, {700 * ms, fallback}},           // the zoom: times as they are
  };
  for (const Case& c : cases)
    EXPECT_EQ(output_frame_time(c.time, c.duration, c.offset, fallback), c.expected) << c.time;
  // The video track's ticks are fine enough for 1 ms and whole per frame at the usual rates.
  for (const double fps : {24.0, 25.0, 30.0, 50.0, 60.0, 30000.0 / 1001}) {
    const double ticks = k_job_time_scale / fps;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-9) << fps;
  }
  EXPECT_GE(k_job_time_scale, 1000u);
}

TEST(EditorJobRules, NumberedOutputNames) {
  struct Case {
    const char* first;
    unsigned n;
    const char* expected;
  };
  const Case cases[] = {
      {"/v/clip_trim_42.mp4", 0, "/v/clip_trim_42.mp4"},
      {"/v/clip_trim_42.mp4", 1, "/v/clip_trim_42.mp4"},
      {"/v/clip_trim_42.mp4", 2, "/v/clip_trim_42_2.mp4"},
      {"/v/clip_clip_9999.gif", 17, "/v/clip_clip_9999_17.gif"},
      {"./a.b_zoom_0.mp4", 3, "./a.b_zoom_0_3.mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered_output_path(c.first, c.n).string(), c.expected) << c.first << " " << c.n;
}

}  // namespace
}  // namespace tavrino::editor
