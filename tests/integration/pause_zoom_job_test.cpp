// The automatic zoom on a recording whose clicks are unknown (Wayland): the real zoom job over a
// real clip zooms where the sidecar's cursor comes to rest, and nowhere else; the same cursor
// path in a file that says nothing about clicks zooms nothing, as before.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "editor_engine/editor_jobs.hpp"
#include "editor_engine/editor_rules.hpp"
#include "recorder/event_log.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"
#include "support/video_frames.hpp"

namespace tavrino::editor {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 320, kH = 240;

// The cursor's path: still at (40, 200) for a second, then a 200 px trip to (240, 180), resting
// there from 1330 ms; at 3400 ms a trip to (60, 50), resting there from 3730 ms to the end.
// The rests' windows at 2×: [1150, 2980] and [3550, 5380].
std::vector<CursorSample> cursor_path() {
  std::vector<CursorSample> s{{0, 40, 200}};
  const auto trip = [&](double t0, double x, double y) {
    const CursorSample from = s.back();
    for (int i = 1; i <= 10; ++i) s.push_back({t0 + 33.0 * i, from.x + (x - from.x) * i / 10, from.y + (y - from.y) * i / 10});
  };
  trip(1000, 240, 180);
  trip(3400, 60, 50);
  return s;
}

std::vector<test::RgbFrame> decode_all(const fs::path& file) {
  std::vector<test::RgbFrame> frames;
  auto n = test::for_each_video_frame(file, [&](const test::RgbFrame& f) { frames.push_back(f); });
  EXPECT_TRUE(n) << file << ": " << (n ? "" : n.error());
  return frames;
}

const test::RgbFrame& frame_near(const std::vector<test::RgbFrame>& frames, double t_ms) {
  const test::RgbFrame* best = &frames.front();
  for (const auto& f : frames)
    if (std::abs(f.pts_ms - t_ms) < std::abs(best->pts_ms - t_ms)) best = &f;
  return *best;
}

// The gradient clip: source pixel (x, y) has red x·255/319 and green y·255/239 (no blue). A
// frame zoomed by m around a crop at (ox, oy) shows source pixel (ox + x/m, oy + y/m) at (x, y).
void expect_view(const test::RgbFrame& f, double m, double ox, double oy, const std::string& what) {
  for (const auto& [x, y] : {std::pair{40, 30}, {160, 120}, {300, 200}}) {
    EXPECT_NEAR(f.at(x, y)[0], (ox + x / m) * 255 / 319, 12) << what << ": red at " << x << ", " << y;
    EXPECT_NEAR(f.at(x, y)[1], (oy + y / m) * 255 / 239, 12) << what << ": green at " << x << ", " << y;
  }
}

// Pixels with the blue only a click ring can give.
int blue_pixels(const test::RgbFrame& f) {
  int n = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) n += f.at(x, y)[2] > 100;
  return n;
}

class PauseZoomJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::ffmpeg_make({"-f", "lavfi", "-i", "nullsrc=s=320x240:r=30:d=6,geq=r='X*255/319':g='Y*255/239':b=0",
                                   "-c:v", "libx264", "-crf", "4", "-pix_fmt", "yuv420p"},
                                  clip));
  }

  // Renders the zoom of the clip with a sidecar of the cursor path (2×, rings on).
  std::vector<test::RgbFrame> render(bool clicks_known) {
    recorder::StoredEvents ev;
    ev.duration_ms = 6000;
    ev.width = kW;
    ev.height = kH;
    ev.cursor_samples = cursor_path();
    ev.clicks_known = clicks_known;
    EXPECT_TRUE(recorder::write_events_file(sidecar_path_for(clip), ev));
    JobRequest request;
    request.kind = JobKind::auto_zoom;
    request.source = clip;
    request.zoom_scale = 2;
    request.draw_clicks = true;
    std::atomic<bool> never{false};
    const JobOutcome outcome = run_editor_job(request, [](int) {}, never);
    EXPECT_EQ(outcome.status, JobStatus::done) << outcome.error;
    if (outcome.status != JobStatus::done) return {};
    auto frames = decode_all(outcome.output);
    fs::remove(outcome.output);
    return frames;
  }

  test::TempDir dir;
  fs::path clip = dir.path() / "gradient.mp4";
};

TEST_F(PauseZoomJob, ZoomsAtTheRestsWhereClicksAreUnknown) {
  const auto frames = render(false);
  ASSERT_EQ(frames.size(), 180u);
  // Before the first trip the cursor never moved: nothing to zoom at.
  expect_view(frame_near(frames, 500), 1, 0, 0, "still cursor");
  // At the first rest the 160 × 120 crop sits around (240, 180), kept inside the frame.
  expect_view(frame_near(frames, 2000), 2, 160, 120, "first rest");
  expect_view(frame_near(frames, 3250), 1, 0, 0, "between the rests");
  // At the second rest around (60, 50), kept inside the frame at the origin.
  expect_view(frame_near(frames, 4600), 2, 0, 0, "second rest");
  expect_view(frame_near(frames, 5800), 1, 0, 0, "after the last window");
  // A rest is no click: no ring anywhere, though rings are on.
  for (double t : {1400.0, 1600.0, 3800.0}) EXPECT_EQ(blue_pixels(frame_near(frames, t)), 0) << t;
}

TEST_F(PauseZoomJob, WithClicksKnownARestingCursorZoomsNothing) {
  const auto frames = render(true);
  ASSERT_EQ(frames.size(), 180u);
  for (double t : {500.0, 2000.0, 4600.0}) expect_view(frame_near(frames, t), 1, 0, 0, "t " + std::to_string(t));
}

}  // namespace
}  // namespace tavrino::editor
