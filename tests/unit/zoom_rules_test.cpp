// The automatic zoom's rules: scale clamp, easing, the factor over a click window, focus from
// clicks then the cursor path, the camera, crop bounds and the click rings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "editor_engine/zoom_rules.hpp"

namespace tavrino::editor {
namespace {

ClickEvent click(double t, double x, double y, const char* button = "left") { return ClickEvent{t, x, y, button}; }

// A left click at 2000 ms gives the window [1820, 3650].
const std::vector<ZoomWindow> k_one_window{{1820, 3650}};

TEST(ZoomScale, ClampedToRange) {
  struct Case {
    double in, out;
  } cases[] = {{5, 2.8}, {1, 1.15}, {1.65, 1.65}, {2.8, 2.8}, {1.15, 1.15}, {-3, 1.15}, {INFINITY, 2.8}, {NAN, 1.15}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(clamp_zoom_scale(c.in), c.out) << c.in;
}

TEST(ZoomEasing, CubicInOutClamped) {
  struct Case {
    double u, e;
  } cases[] = {{-1, 0}, {0, 0}, {0.25, 0.0625}, {0.5, 0.5}, {0.75, 0.9375}, {1, 1}, {3, 1}};
  for (const Case& c : cases) EXPECT_NEAR(ease_in_out_cubic(c.u), c.e, 1e-12) << c.u;
}

TEST(ZoomFactor, SingleClickWindowAtListedInstants) {
  struct Case {
    double t, m;
  } cases[] = {
      {0, 1},       {1819, 1},   {1820, 1},  // window start: ramp at 0
      {1940, 1.5},                           // half of the 240 ms ramp in
      {2060, 2},    {2500, 2},   {3270, 2},  // the flat middle, up to end - 380 inclusive
      {3460, 1.5},                           // half of the 380 ms ramp out
      {3650, 1},    {3651, 1},   {9000, 1},
  };
  for (const Case& c : cases) EXPECT_NEAR(zoom_factor_at(k_one_window, c.t, 2), c.m, 1e-9) << "t=" << c.t;
}

TEST(ZoomFactor, ShortWindowRampsInThenFollowsRampOut) {
  const std::vector<ZoomWindow> w{{0, 500}};
  // In the first 240 ms: the ramp in.
  EXPECT_NEAR(zoom_factor_at(w, 120, 2), 1.5, 1e-9);
  // From 240 ms on it is already inside the last 380 ms: the ramp-out curve, not the flat scale.
  EXPECT_NEAR(zoom_factor_at(w, 300, 2), 1 + ease_in_out_cubic(200.0 / 380), 1e-9);
  EXPECT_LT(zoom_factor_at(w, 300, 2), 2);
}

TEST(ZoomFactor, OverlappingWindowsTakeTheLarger) {
  // The first ramps out while the second ramps in.
  const std::vector<ZoomWindow> w{{0, 1000}, {900, 3000}};
  const double t = 950;
  const double out = 1 + ease_in_out_cubic(50.0 / 380) * 1.0;
  const double in = 1 + ease_in_out_cubic(50.0 / 240) * 1.0;
  EXPECT_NEAR(zoom_factor_at(w, t, 2), std::max(out, in), 1e-12);
  EXPECT_NEAR(zoom_factor_at(std::vector<ZoomWindow>{{900, 3000}, {0, 1000}}, t, 2), std::max(out, in), 1e-12);
  EXPECT_DOUBLE_EQ(zoom_factor_at({}, t, 2), 1);
}

TEST(ZoomFocus, ClickSpanAndLatestClickWins) {
  const std::vector<ClickEvent> clicks{click(2000, 10, 20), click(2500, 30, 40)};
  struct Case {
    double t;
    std::optional<std::size_t> index;
  } cases[] = {
      {1749, std::nullopt}, {1750, 0},  // 250 ms before the first click
      {2249, 0},            {2250, 1},  // 250 ms before the second: it takes over
      {4200, 1},            {4201, std::nullopt},  // 1700 ms after the second
  };
  for (const Case& c : cases) EXPECT_EQ(click_focus_index(clicks, c.t), c.index) << "t=" << c.t;
}

TEST(ZoomFocus, RingClickIsTheLatestUnder450ms) {
  const std::vector<ClickEvent> clicks{click(1000, 0, 0), click(1200, 0, 0)};
  struct Case {
    double t;
    std::optional<std::size_t> index;
  } cases[] = {{999, std::nullopt}, {1000, 0}, {1199, 0}, {1200, 1}, {1650, 1}, {1651, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ring_click_index(clicks, c.t), c.index) << "t=" << c.t;
}

TEST(ZoomFocus, CursorInterpolatesAndTheCursorIndexMovesBothWays) {
  const std::vector<CursorSample> s{{100, 0, 0}, {200, 100, 50}, {200, 300, 300}, {400, 500, 500}};
  std::size_t cursor = 0;
  struct Case {
    double t;
    Point p;
    std::size_t cursor;
  } cases[] = {
      {0, {0, 0}, 0},            // before the first sample: its position
      {150, {50, 25}, 0},        // halfway between the first two
      {300, {400, 400}, 2},      // past the equal-time pair, halfway to the last
      {399, {499, 499}, 2},
      {400, {500, 500}, 3},      // the last sample has no successor
      {1e6, {500, 500}, 3},
      {150, {50, 25}, 0},        // a seek back walks the index back
  };
  for (const Case& c : cases) {
    const auto p = cursor_position_at(s, c.t, cursor);
    ASSERT_TRUE(p) << c.t;
    EXPECT_NEAR(p->x, c.p.x, 1e-9) << "t=" << c.t;
    EXPECT_NEAR(p->y, c.p.y, 1e-9) << "t=" << c.t;
    EXPECT_EQ(cursor, c.cursor) << "t=" << c.t;
  }
  EXPECT_FALSE(cursor_position_at({}, 100, cursor));
}

TEST(ZoomFocus, SamplesAtTheSameTimeDoNotDivideByZero) {
  // Two samples 0 ms apart after the cursor: the gap counts as 1 ms.
  const std::vector<CursorSample> s{{100, 0, 0}, {100.5, 10, 10}};
  std::size_t cursor = 0;
  const auto p = cursor_position_at(s, 100.25, cursor);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 2.5, 1e-9);
}

TEST(ZoomCrop, SizesWithRoundingAndTheSmallestCrop) {
  struct Case {
    std::uint32_t w, h;
    double m;
    double cw, ch;
  } cases[] = {
      {1920, 1080, 2, 960, 540},
      {1001, 30, 2, 501, 16},      // 500.5 rounds away from zero; 15 is raised to 16
      {40, 40, 2.8, 16, 16},       // 14.3 is raised to 16
      {10, 6, 2, 10, 6},           // a frame smaller than the smallest crop is the limit
      {1280, 720, 1.65, 776, 436},
  };
  for (const Case& c : cases) {
    const CropRect r = crop_for(c.w, c.h, c.m, {c.w / 2.0, c.h / 2.0});
    EXPECT_EQ(r.width, c.cw) << c.w << "x" << c.h << " m=" << c.m;
    EXPECT_EQ(r.height, c.ch) << c.w << "x" << c.h << " m=" << c.m;
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.left + r.width, c.w);
  }
}

TEST(ZoomCrop, StaysInsideTheFrameNearCornersAndKeepsItsFraction) {
  struct Case {
    Point centre;
    double left, top;
  } cases[] = {
      {{0, 0}, 0, 0},           {{1920, 1080}, 960, 540}, {{1920, 0}, 960, 0},
      {{0, 1080}, 0, 540},      {{-50, 5000}, 0, 540},    {{960, 540}, 480, 270},
      {{729.6, 410.4}, 249.6, 140.4},  // fractional origin kept
  };
  for (const Case& c : cases) {
    const CropRect r = crop_for(1920, 1080, 2, c.centre);
    EXPECT_NEAR(r.left, c.left, 1e-9) << c.centre.x << "," << c.centre.y;
    EXPECT_NEAR(r.top, c.top, 1e-9) << c.centre.x << "," << c.centre.y;
    EXPECT_EQ(r.width, 960);
    EXPECT_EQ(r.height, 540);
  }
}

TEST(ZoomPlanner, CameraFollowsTheClickThenDriftsBack) {
  // A click in the top-left corner at 2000 ms, Z = 2, frames every 20 ms.
  ZoomPlanner plan(1920, 1080, 2, {click(2000, 0, 0)}, {}, k_one_window);
  // Before the window the camera rests at the centre.
  FramePlan p = plan.next_frame(1800);
  EXPECT_FALSE(p.zoomed);
  EXPECT_EQ(p.centre, (Point{960, 540}));
  // 1820: the window starts at factor 1; 1840: 1.0023, still at or below the zoomed threshold.
  for (double t : {1820, 1840}) {
    p = plan.next_frame(t);
    EXPECT_FALSE(p.zoomed) << t;
    EXPECT_EQ(p.centre, (Point{960, 540}));
  }
  // First zoomed frame (1.0078): 24 % of the way from the centre to the click.
  p = plan.next_frame(1850);
  ASSERT_TRUE(p.zoomed);
  EXPECT_NEAR(p.centre.x, 729.6, 1e-9);
  EXPECT_NEAR(p.centre.y, 410.4, 1e-9);
  Point prev = p.centre;
  int zoomed_frames = 1;
  CropRect last_crop = p.crop;
  for (double t = 1870; t <= 3700; t += 20) {
    p = plan.next_frame(t);
    if (!p.zoomed) {
      // Past the zoomed part: 20 % of the way back to the frame centre each frame.
      EXPECT_NEAR(p.centre.x, prev.x + (960 - prev.x) * 0.2, 1e-9) << t;
      EXPECT_NEAR(p.centre.y, prev.y + (540 - prev.y) * 0.2, 1e-9) << t;
      break;
    }
    ++zoomed_frames;
    EXPECT_NEAR(p.centre.x, prev.x * 0.76, 1e-9) << t;
    EXPECT_NEAR(p.centre.y, prev.y * 0.76, 1e-9) << t;
    EXPECT_GE(p.crop.left, 0);
    EXPECT_GE(p.crop.top, 0);
    EXPECT_LE(p.crop.left, 1920 - p.crop.width);
    EXPECT_LE(p.crop.top, 1080 - p.crop.height);
    prev = p.centre;
    last_crop = p.crop;
  }
  EXPECT_GT(zoomed_frames, 80);
  // Deep in the window the camera has reached the corner, and the crop is held at 0, 0.
  EXPECT_LT(prev.x, 1);
  EXPECT_EQ(last_crop.left, 0);
  EXPECT_EQ(last_crop.top, 0);
}

TEST(ZoomPlanner, FactorAndZoomedFlagOverTheWindow) {
  ZoomPlanner plan(1920, 1080, 2, {click(2000, 500, 500)}, {}, k_one_window);
  struct Case {
    double t, m;
    bool zoomed;
  } cases[] = {{1000, 1, false}, {1820, 1, false}, {1940, 1.5, true}, {2500, 2, true},
               {3460, 1.5, true}, {3650, 1, false}, {4000, 1, false}};
  for (const Case& c : cases) {
    const FramePlan p = plan.next_frame(c.t);
    EXPECT_NEAR(p.factor, c.m, 1e-9) << c.t;
    EXPECT_EQ(p.zoomed, c.zoomed) << c.t;
  }
}

TEST(ZoomPlanner, ScaleIsClampedAndNoClicksMeansNoZoom) {
  EXPECT_DOUBLE_EQ(ZoomPlanner(100, 100, 5, {}, {}, {}).zoom(), 2.8);
  EXPECT_DOUBLE_EQ(ZoomPlanner(100, 100, 1, {}, {}, {}).zoom(), 1.15);
  ZoomPlanner plan(1280, 720, 2, {}, {{0, 0, 0}, {5000, 1280, 720}}, {});
  for (double t = 0; t < 5000; t += 33) {
    const FramePlan p = plan.next_frame(t);
    ASSERT_FALSE(p.zoomed) << t;
    ASSERT_EQ(p.centre, (Point{640, 360})) << t;
  }
}

TEST(ZoomPlanner, FollowsTheCursorWhenNoClickIsNear) {
  // The window comes from a click at 2000, but at 4000 the click is out of its focus span
  // (it ends at 3700); a window reaching 4000 keeps the zoom on and the cursor leads.
  const std::vector<ZoomWindow> w{{1820, 6000}};
  ZoomPlanner plan(1000, 1000, 2, {click(2000, 100, 100)}, {{3000, 900, 900}, {5000, 900, 100}}, w);
  FramePlan p = plan.next_frame(2500);
  EXPECT_NEAR(p.centre.x, 500 + (100 - 500) * 0.24, 1e-9);
  for (double t = 3800; t < 4000; t += 20) p = plan.next_frame(t);
  const Point before = p.centre;
  p = plan.next_frame(4000);  // cursor halfway: (900, 500)
  EXPECT_NEAR(p.centre.x, before.x + (900 - before.x) * 0.24, 1e-9);
  EXPECT_NEAR(p.centre.y, before.y + (500 - before.y) * 0.24, 1e-9);
}

TEST(ZoomPlanner, NoFocusAtAllAimsAtTheFrameCentre) {
  // A window without any click or cursor sample near it (windows come from clicks, but the
  // focus span ends before a long merged window does).
  const std::vector<ZoomWindow> w{{0, 10000}};
  ZoomPlanner plan(200, 100, 2, {click(0, 0, 0)}, {}, w);
  FramePlan p = plan.next_frame(300);  // click focus: moves towards (0, 0)
  EXPECT_NEAR(p.centre.x, 76, 1e-9);
  p = plan.next_frame(5000);  // no focus: towards (100, 50) at the zoomed rate
  EXPECT_NEAR(p.centre.x, 76 + (100 - 76) * 0.24, 1e-9);
}

TEST(ZoomProgress, FramesMapTo0To85) {
  EXPECT_DOUBLE_EQ(render_total_ms(0), 1);
  EXPECT_DOUBLE_EQ(render_total_ms(10), 10000);
  struct Case {
    double t, total;
    int pct;
  } cases[] = {{0, 10000, 0}, {-5, 10000, 0}, {5000, 10000, 42}, {9999, 10000, 84}, {10000, 10000, 85},
               {20000, 10000, 85}, {5, 1, 85}};
  for (const Case& c : cases) EXPECT_EQ(frame_progress(c.t, c.total), c.pct) << c.t;
}

// --- click rings ---

struct Frame {
  std::uint32_t w, h;
  std::vector<std::uint8_t> px;
  Frame(std::uint32_t w_, std::uint32_t h_, std::uint8_t fill = 0, std::uint8_t fourth = 0x7F)
      : w(w_), h(h_), px(std::size_t{w_} * h_ * 4, fill) {
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = fourth;
  }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &px[(std::size_t{y} * w + x) * 4]; }
};

TEST(ZoomRings, GeometryAndOpacity) {
  EXPECT_DOUBLE_EQ(ring_radius(0), 8);
  EXPECT_DOUBLE_EQ(ring_radius(225), 22);
  EXPECT_DOUBLE_EQ(ring_radius(450), 36);
  struct Case {
    double age, d, r, a;
  } cases[] = {{0, 8, 8, 0.85},      {225, 22, 22, 0.425}, {0, 9.5, 8, 0.425},
               {0, 11, 8, 0},        {450, 36, 36, 0},     {0, 4.5, 8, 0}};
  for (const Case& c : cases) EXPECT_NEAR(ring_opacity(c.age, c.d, c.r), c.a, 1e-12) << c.age << " " << c.d;
}

TEST(ZoomRings, ColourByButton) {
  EXPECT_EQ(ring_colour(click(0, 0, 0, "right")), (Rgb{251, 191, 36}));
  EXPECT_EQ(ring_colour(click(0, 0, 0, "left")), (Rgb{56, 189, 248}));
  EXPECT_EQ(ring_colour(click(0, 0, 0, "middle")), (Rgb{56, 189, 248}));
  EXPECT_EQ(ring_colour(click(0, 0, 0, "Right")), (Rgb{56, 189, 248}));
}

TEST(ZoomRings, BlendsBandPixelsAndLeavesTheRestAlone) {
  Frame f(100, 100);
  paint_click_rings(f.px, f.w, f.h, std::vector{click(1000, 50, 50, "right")}, 1000);
  // On the ring at age 0 (radius 8): a = 0.85 over black, truncated; bytes are B, G, R.
  const std::uint8_t* on = f.at(58, 50);
  EXPECT_EQ(on[0], static_cast<std::uint8_t>(36 * 0.85));
  EXPECT_EQ(on[1], static_cast<std::uint8_t>(191 * 0.85));
  EXPECT_EQ(on[2], static_cast<std::uint8_t>(251 * 0.85));
  EXPECT_EQ(on[3], 0x7F);
  // Inside the band's inner edge and well outside it: untouched.
  for (auto [x, y] : {std::pair{50, 50}, {54, 50}, {61, 50}, {70, 50}})
    EXPECT_EQ(f.at(x, y)[0] + f.at(x, y)[1] + f.at(x, y)[2], 0) << x << "," << y;
  // Every changed pixel lies in the band radius - 3.5 .. radius + 2 and keeps its fourth byte.
  for (std::uint32_t y = 0; y < f.h; ++y)
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const std::uint8_t* p = f.at(x, y);
      EXPECT_EQ(p[3], 0x7F);
      if (p[0] + p[1] + p[2] == 0) continue;
      const double d = std::hypot(double(x) - 50, double(y) - 50);
      EXPECT_GE(d, 4.5) << x << "," << y;
      EXPECT_LE(d, 10) << x << "," << y;
    }
}

TEST(ZoomRings, OverAPaintedFrameBlendsWithTheOldColour) {
  Frame f(40, 40, 200);
  paint_click_rings(f.px, f.w, f.h, std::vector{click(0, 20, 20)}, 0);
  const std::uint8_t* on = f.at(28, 20);
  EXPECT_EQ(on[0], static_cast<std::uint8_t>(248 * 0.85 + 200 * 0.15));
  EXPECT_EQ(on[2], static_cast<std::uint8_t>(56 * 0.85 + 200 * 0.15));
}

TEST(ZoomRings, VisibleFor450msGrowingAndFading) {
  const ClickEvent c = click(1000, 100, 100);
  struct Case {
    double t;
    bool drawn;
  } cases[] = {{999, false}, {1000, true}, {1225, true}, {1440, true}, {1447, false}, {1450, false}};
  for (const Case& k : cases) {
    Frame f(200, 200);
    paint_click_rings(f.px, f.w, f.h, std::vector{c}, k.t);
    bool any = false;
    for (std::size_t i = 0; i < f.px.size(); i += 4) any = any || f.px[i] != 0;
    EXPECT_EQ(any, k.drawn) << k.t;
  }
  // Halfway: radius 22, opacity on the ring 0.425 × 248.
  Frame f(200, 200);
  paint_click_rings(f.px, f.w, f.h, std::vector{c}, 1225);
  EXPECT_EQ(f.at(122, 100)[0], static_cast<std::uint8_t>(248 * 0.425));
  EXPECT_EQ(f.at(108, 100)[0], 0);  // radius 8 is empty by now
}

TEST(ZoomRings, NearTheEdgesOnlyPixelsInsideAreDrawn) {
  // A ring cut by the frame's edge must draw exactly what the same ring draws inside a larger
  // frame (seen through a window at 40, 40): pixels outside are skipped, not wrapped into the
  // neighbouring row or column. Mapped clicks may lie on the right and bottom edge itself.
  struct Case {
    double x, y, age;
  } cases[] = {{60, 30, 400}, {60, 30, 100}, {5, 40, 300}, {119, 79, 200}, {120, 80, 0}, {0, 0, 300}, {118, 2, 420}};
  for (const Case& c : cases) {
    Frame small(120, 80), big(200, 160);
    paint_click_rings(small.px, small.w, small.h, std::vector{click(0, c.x, c.y)}, c.age);
    paint_click_rings(big.px, big.w, big.h, std::vector{click(0, c.x + 40, c.y + 40)}, c.age);
    int drawn = 0;
    for (std::uint32_t y = 0; y < small.h; ++y)
      for (std::uint32_t x = 0; x < small.w; ++x) {
        ASSERT_EQ(0, std::memcmp(small.at(x, y), big.at(x + 40, y + 40), 4)) << c.x << "," << c.y << " at " << x << "," << y;
        drawn += small.at(x, y)[0] != 0;
      }
    EXPECT_GT(drawn, 0) << c.x << "," << c.y;
  }
  // 30 px below the top with a 400 ms old ring (radius 32.9, band to 34.9): the band crosses
  // the top row.
  Frame f(120, 80);
  paint_click_rings(f.px, f.w, f.h, std::vector{click(0, 60, 30)}, 400);
  EXPECT_NE(f.at(75, 0)[0], 0);
  EXPECT_NE(f.at(60, 63)[0], 0);
}

TEST(ZoomRings, ShortFrameIsLeftAlone) {
  Frame f(20, 20);
  std::span<std::uint8_t> part(f.px.data(), f.px.size() - 1);
  paint_click_rings(part, f.w, f.h, std::vector{click(0, 10, 10)}, 0);
  for (std::uint8_t b : part.subspan(0, part.size() - 3)) ASSERT_TRUE(b == 0 || b == 0x7F);
}

}  // namespace
}  // namespace tavrino::editor
