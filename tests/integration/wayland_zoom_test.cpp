// The automatic zoom of a Wayland recording, from the pointer to the rendered file: on a
// headless GNOME desktop (mutter, XWayland, PipeWire, the real portal with our dialog-less
// ScreenCast backend) the pointer travels and rests twice while the real program records; the
// sidecar says the clicks are unknown, the editor says the zooms follow the cursor's pauses and
// previews them, and its Smart Zoom renders zooms at the rests and nowhere else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

#include "support/video_frames.hpp"
#include "wayland_harness.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* k_background = "20c040";
constexpr int k_tolerance = 24;
constexpr int kW = 1280, kH = 720;
constexpr double k_scale = 2.25;
// Where the pointer starts (right of our own main window, above the square's band), and the two
// places it travels to and rests at.
struct Spot {
  double x, y;
};
constexpr Spot k_start{1180, 560}, k_first{900, 250}, k_second{760, 420};

bool near(const std::uint8_t* a, const std::uint8_t* b) {
  return std::abs(a[0] - b[0]) <= k_tolerance && std::abs(a[1] - b[1]) <= k_tolerance && std::abs(a[2] - b[2]) <= k_tolerance;
}

class WaylandZoom : public ::testing::Test, protected WaylandHarness {
 protected:
  void SetUp() override {
    WaylandWindow::Options w;
    w.colors = {k_background};
    start_desktop({}, w, {{"open_editor_after_stop", true}, {"auto_zoom_enabled", true}});
  }

  // Waits until the recording's clock (the page's timer) shows at least `s` seconds; the time now shown.
  int recorded_at_least(int s) {
    const std::string got = page("__q.seconds() >= " + std::to_string(s) + " ? String(__q.seconds()) : ''");
    return got.empty() ? -1 : std::stoi(got);
  }
  // The pointer's trip, in eight steps as a hand moves it.
  bool travel(Spot from, Spot to) {
    for (int i = 1; i <= 8; ++i)
      if (!desktop->move_pointer(from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8)) return false;
    return true;
  }

  void TearDown() override { stop(); }
};

std::vector<RgbFrame> decode_all(const fs::path& file) {
  std::vector<RgbFrame> frames;
  auto n = for_each_video_frame(file, [&](const RgbFrame& f) { frames.push_back(f); });
  EXPECT_TRUE(n) << file << ": " << (n ? "" : n.error());
  return frames;
}

const RgbFrame& frame_near(const std::vector<RgbFrame>& frames, double t_ms) {
  const RgbFrame* best = &frames.front();
  for (const auto& f : frames)
    if (std::abs(f.pts_ms - t_ms) < std::abs(best->pts_ms - t_ms)) best = &f;
  return *best;
}

// How a rendered frame shows the recorded one: the picture zoomed by `m` around `at` (the crop
// of round(side / m) kept inside the frame), or as it was (m = 1).
struct View {
  double m = 1;
  Spot at{kW / 2.0, kH / 2.0};
  double left() const { return std::clamp(at.x - std::round(kW / m) / 2, 0.0, kW - std::round(kW / m)); }
  double top() const { return std::clamp(at.y - std::round(kH / m) / 2, 0.0, kH - std::round(kH / m)); }
  // The recorded pixel a rendered pixel comes from.
  std::pair<int, int> source(int x, int y) const {
    return {static_cast<int>(std::lround(left() + (x + 0.5) / m - 0.5)), static_cast<int>(std::lround(top() + (y + 0.5) / m - 0.5))};
  }
};

// The share of a grid over the rendered frame that shows the recorded pixel `view` maps it to,
// where the recorded picture is flat around that pixel (edges blur when they are scaled).
double agreement(const RgbFrame& rendered, const RgbFrame& recorded, const View& view) {
  int flat = 0, same = 0;
  for (int y = 4; y < kH - 4; y += 8)
    for (int x = 4; x < kW - 4; x += 8) {
      const auto [sx, sy] = view.source(x, y);
      if (sx < 2 || sy < 2 || sx >= kW - 2 || sy >= kH - 2) continue;
      bool is_flat = true;
      for (int dy = -2; dy <= 2 && is_flat; ++dy)
        for (int dx = -2; dx <= 2 && is_flat; ++dx) is_flat = near(recorded.at(sx + dx, sy + dy), recorded.at(sx, sy));
      if (!is_flat) continue;
      ++flat;
      same += near(rendered.at(x, y), recorded.at(sx, sy));
    }
  return flat > 0 ? static_cast<double>(same) / flat : 0;
}

// Pixels in a box that are not the window's colour: the painted cursor and what else is there.
int marked(const RgbFrame& f, double x0, double y0, double x1, double y1) {
  const Rgb8 bg = rgb_from_hex(k_background);
  const std::uint8_t g[3] = {bg.r, bg.g, bg.b};
  int n = 0;
  for (int y = std::max(0, static_cast<int>(y0)); y < std::min(kH, static_cast<int>(y1)); ++y)
    for (int x = std::max(0, static_cast<int>(x0)); x < std::min(kW, static_cast<int>(x1)); ++x) n += !near(f.at(x, y), g);
  return n;
}

// The rendered frame shows `view` of the recorded one: it agrees with it through that view, and
// the cursor resting at `cursor` appears magnified where the view puts it.
void expect_shows(const RgbFrame& rendered, const RgbFrame& recorded, const View& view, Spot cursor, const std::string& what) {
  EXPECT_GT(agreement(rendered, recorded, view), 0.97) << what;
  if (view.m > 1) {
    EXPECT_LT(agreement(rendered, recorded, View{}), 0.9) << what << ": the picture as recorded";
  }
  // The cursor's picture lies right of and below its position.
  const int drawn = marked(recorded, cursor.x - 2, cursor.y - 2, cursor.x + 24, cursor.y + 32);
  ASSERT_GT(drawn, 20) << what << ": the recording shows the cursor";
  const double cx = (cursor.x - view.left()) * view.m, cy = (cursor.y - view.top()) * view.m;
  const int shown = marked(rendered, cx - 2 * view.m, cy - 2 * view.m, cx + 24 * view.m, cy + 32 * view.m);
  EXPECT_GT(shown, 0.6 * view.m * view.m * drawn) << what;
  EXPECT_LT(shown, 1.6 * view.m * view.m * drawn) << what;
}

// The time of the first cursor sample at `spot`.
std::optional<double> arrival(const nlohmann::json& samples, Spot spot) {
  for (const auto& s : samples)
    if (std::abs(s["x"].get<double>() - spot.x) < 1.5 && std::abs(s["y"].get<double>() - spot.y) < 1.5)
      return s["t_ms"].get<double>();
  return std::nullopt;
}

TEST_F(WaylandZoom, TheZoomFollowsWhereThePointerRests) {
  ASSERT_TRUE(desktop->move_pointer(k_start.x, k_start.y));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_EQ(page("__q.text('#rec-btn') === 'Record' ? 'yes' : ''"), "yes") << log();
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(wait_for_log("tavrino: recording ", 60s)) << log();
  // A second with the pointer still, a trip and a rest of at least two seconds, a second trip
  // and a rest of at least three (the timer shows whole seconds).
  ASSERT_GE(recorded_at_least(1), 1) << log();
  ASSERT_TRUE(travel(k_start, k_first));
  const int rest1 = recorded_at_least(0);
  ASSERT_GE(recorded_at_least(rest1 + 3), 0) << log();
  ASSERT_TRUE(travel(k_first, k_second));
  const int rest2 = recorded_at_least(0);
  ASSERT_GE(recorded_at_least(rest2 + 4), 0) << log();
  ASSERT_TRUE(click("#rec-btn"));
  ASSERT_TRUE(wait_for_log("tavrino: status Saved: ", 60s)) << log();
  ASSERT_TRUE(wait_for_log("editor opened ", 60s)) << log();

  const std::string l = log();
  const auto at = l.rfind("editor opened ");
  const fs::path video = l.substr(at + 14, l.find('\n', at) - at - 14);
  const auto sidecar = read_text_file(video.string() + ".events.json");
  ASSERT_TRUE(sidecar) << video;
  const auto events = nlohmann::json::parse(*sidecar);
  EXPECT_EQ(events["clicks_known"], false) << *sidecar;
  EXPECT_TRUE(events["clicks"].empty()) << *sidecar;
  const auto t1 = arrival(events["cursor_samples"], k_first), t2 = arrival(events["cursor_samples"], k_second);
  ASSERT_TRUE(t1 && t2) << *sidecar;

  // The editor says where the zooms come from, and its preview looks at the rests.
  EXPECT_EQ(page("__q.shown('#ed-zoom-note') ? __q.text('#ed-zoom-note') : ''"),
            "Zooms follow where the cursor pauses: this desktop does not let apps see clicks.");
  for (const auto& [t, spot] : {std::pair{*t1, k_first}, std::pair{*t2, k_second}}) {
    const std::string cam = page("const c = window.__tavrinoEditor.renderCameraAt(" + std::to_string(t + 900) +
                                 "); JSON.stringify(c)");
    ASSERT_FALSE(cam.empty());
    const auto c = nlohmann::json::parse(cam);
    EXPECT_NEAR(c["x"].get<double>(), spot.x / kW, 0.005) << cam;
    EXPECT_NEAR(c["y"].get<double>(), spot.y / kH, 0.005) << cam;
  }

  ASSERT_TRUE(click("#zoom-225"));
  ASSERT_TRUE(click("#ed-zoom"));
  const std::string done = page("(__q.text('#ed-status') || '').startsWith('Exported & playing: ') ? __q.text('#ed-status') : ''", 100s);
  ASSERT_FALSE(done.empty()) << log();
  const fs::path zoomed = video.parent_path() / done.substr(std::string("Exported & playing: ").size());
  ASSERT_TRUE(fs::is_regular_file(zoomed)) << zoomed;

  const auto recorded = decode_all(video), rendered = decode_all(zoomed);
  ASSERT_GT(recorded.size(), 100u);
  ASSERT_EQ(rendered.size(), recorded.size());
  const auto check = [&](double t, const View& view, Spot cursor, const std::string& what) {
    SCOPED_TRACE(what + " at " + std::to_string(t));
    expect_shows(frame_near(rendered, t), frame_near(recorded, t), view, cursor, what);
  };
  check(*t1 - 600, View{}, k_start, "before the first trip");
  check(*t1 + 900, View{k_scale, k_first}, k_first, "the first rest");
  check(*t2 + 900, View{k_scale, k_second}, k_second, "the second rest");
  check(*t2 + 2600, View{}, k_second, "after the last zoom");
}

}  // namespace
}  // namespace tavrino::test
