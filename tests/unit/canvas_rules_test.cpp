// The drawing canvas: the pen's nib and steps, strokes drawn, undone, cleared, the draw-mode veil
// and the repaint throttle.
#include "overlays/canvas_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tavrino::overlays {
namespace {

using namespace std::chrono_literals;

int count_pen_pixels(const PixelBuffer& pic) {
  int n = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) {
      const std::uint8_t* p = pic.at(x, y);
      // All four bytes must match, so a pixel blended with the background would not be counted.
      if (p[0] == 72 && p[1] == 29 && p[2] == 245 && p[3] == 255) ++n;
    }
  return n;
}

// Every pixel that is not the pen's has this alpha and no colour.
bool background_is(const PixelBuffer& pic, std::uint8_t alpha) {
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) {
      const std::uint8_t* p = pic.at(x, y);
      const bool pen = p[0] == 72 && p[1] == 29 && p[2] == 245 && p[3] == 255;
      // Pen pixels are skipped, so the check also works on a canvas with strokes; only the rest
      // must be colourless with the given alpha.
      if (!pen && (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != alpha)) return false;
    }
  return true;
}

CanvasState drawing_canvas(int w = 60, int h = 40) {
  CanvasState c = make_canvas(w, h);
  // A new canvas starts with draw mode off, so a single toggle turns it on.
  toggle_draw_mode(c);
  return c;
}

TEST(CanvasRules, NibIsTheTwentyOneOffsetsWithinRadiusRootFive) {
  const auto& nib = pen_nib();
  std::set<std::pair<int, int>> seen;
  for (const CanvasPoint& o : nib) {
    EXPECT_LE(o.x * o.x + o.y * o.y, 5) << o.x << "," << o.y;
    seen.insert({o.x, o.y});
  }
  // The set drops duplicates, so 21 means that many different offsets. That is every whole-number
  // point within the radius: the 5 by 5 square without its four corners.
  EXPECT_EQ(seen.size(), 21u);
  EXPECT_TRUE(seen.contains({2, 1}));
  EXPECT_TRUE(seen.contains({-1, -2}));
  EXPECT_FALSE(seen.contains({2, 2}));
}

TEST(CanvasRules, SegmentStepsRoundFromFloatPositions) {
  struct Case {
    CanvasPoint from, to;
    std::vector<CanvasPoint> steps;
  };
  const Case cases[] = {
      {{5, 5}, {5, 5}, {{5, 5}, {5, 5}}},  // a point: one step, both ends
      {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{0, 0}, {2, 1}, {{0, 0}, {1, 1}, {2, 1}}},     // 0.5 rounds away from zero
      {{0, 0}, {-2, -1}, {{0, 0}, {-1, -1}, {-2, -1}}},  // -0.5 as well
      {{10, 0}, {10, 3}, {{10, 0}, {10, 1}, {10, 2}, {10, 3}}},
  };
  // The longer axis sets the number of steps and the other is interpolated, then rounded. From {0,
  // 0} to {3, 1}, y runs 0, 0.33, 0.67, 1 and becomes 0, 0, 1, 1. Both ends are included, which is
  // why a point yields itself twice.
  for (const Case& c : cases) {
    const auto got = segment_steps(c.from, c.to);
    ASSERT_EQ(got.size(), c.steps.size()) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.steps[i]) << "step " << i;
  }
}

TEST(CanvasRules, ASingleClickLeavesATwentyOnePixelDotAndEdgesClip) {
  struct Case {
    const char* name;
    CanvasPoint at;
    int pixels;
  };
  // At a corner only the offsets pointing inwards survive: 3 with y = 0, 3 with y = 1 and 2 with y
  // = 2 make 8. From x = -3 the nib reaches no further than x = -1, so nothing is painted.
  const Case cases[] = {
      {"inside", {30, 20}, 21},
      {"top-left corner", {0, 0}, 8},
      {"bottom-right corner", {59, 39}, 8},
      {"just outside", {-3, 20}, 0},
  };
  for (const Case& c : cases) {
    CanvasState canvas = drawing_canvas();
    EXPECT_TRUE(pen_press(canvas, c.at)) << c.name;
    EXPECT_TRUE(pen_release(canvas)) << c.name;
    EXPECT_EQ(count_pen_pixels(canvas.pixels), c.pixels) << c.name;
    EXPECT_TRUE(background_is(canvas.pixels, 2)) << c.name;
    // Holds for the press outside the picture too: it is recorded as a stroke although it leaves
    // no pixels.
    ASSERT_EQ(canvas.strokes.size(), 1u) << c.name;
  }
  CanvasState canvas = drawing_canvas();
  pen_press(canvas, {30, 20});
  // The dot's own pixels: the centre and the nib's far points, not the corners of its square.
  const std::uint8_t* centre = canvas.pixels.at(30, 20);
  EXPECT_EQ(centre[3], 255);
  EXPECT_EQ(canvas.pixels.at(32, 21)[3], 255);
  // Offset {2, 2} is outside the nib, so this pixel keeps the veil's alpha of 2, while {2, 1}
  // above is painted.
  EXPECT_EQ(canvas.pixels.at(32, 22)[3], 2);
}

TEST(CanvasRules, PenActsOnlyInDrawModeAndWhileDown) {
  CanvasState c = make_canvas(60, 40);
  EXPECT_FALSE(pen_press(c, {10, 10}));
  EXPECT_FALSE(pen_move(c, {20, 10}));
  EXPECT_FALSE(pen_release(c));
  EXPECT_TRUE(c.strokes.empty());
  EXPECT_TRUE(background_is(c.pixels, 0));
  EXPECT_EQ(count_pen_pixels(c.pixels), 0);

  toggle_draw_mode(c);
  EXPECT_FALSE(pen_move(c, {20, 10})) << "moves before a press draw nothing";
  ASSERT_TRUE(pen_press(c, {10, 10}));
  ASSERT_TRUE(pen_move(c, {20, 10}));
  ASSERT_TRUE(pen_release(c));
  EXPECT_FALSE(pen_move(c, {30, 10})) << "moves after the release draw nothing";
  ASSERT_EQ(c.strokes.size(), 1u);
  // A stroke keeps the pointer positions as given, not the steps painted between them.
  EXPECT_EQ(c.strokes[0], (Stroke{{10, 10}, {20, 10}}));
  EXPECT_EQ(c.pixels.at(15, 12)[3], 255);
  // The line runs along y = 10 and the nib reaches two pixels down, so row 12 is painted and row
  // 13 is not.
  EXPECT_EQ(c.pixels.at(15, 13)[3], 2);
  // The stroke ends at x = 20 and its nib at 22; a move accepted after the release would have
  // painted x = 25.
  EXPECT_EQ(c.pixels.at(25, 10)[3], 2);
}

TEST(CanvasRules, RightClickUndoesTheLastStrokeOnly) {
  CanvasState c = drawing_canvas();
  const PixelBuffer before = c.pixels;
  EXPECT_FALSE(undo_stroke(c)) << "no strokes: nothing removed";
  EXPECT_TRUE(std::ranges::equal(c.pixels.bytes(), before.bytes())) << "no strokes: nothing visible changes";

  pen_press(c, {10, 10});
  pen_move(c, {20, 10});
  pen_release(c);
  // Copies of the picture let the undo be compared byte by byte, so leftover pen pixels or a
  // damaged veil would both show.
  const PixelBuffer first_only = c.pixels;
  pen_press(c, {10, 30});
  pen_move(c, {40, 30});
  pen_release(c);
  EXPECT_TRUE(undo_stroke(c));
  EXPECT_TRUE(std::ranges::equal(c.pixels.bytes(), first_only.bytes()));
  EXPECT_TRUE(undo_stroke(c));
  EXPECT_TRUE(std::ranges::equal(c.pixels.bytes(), before.bytes()));
}

TEST(CanvasRules, UndoWhileDrawingLiftsThePen) {
  // Otherwise the next move would join the stroke before it to the pointer.
  CanvasState c = drawing_canvas();
  pen_press(c, {10, 10});
  pen_release(c);
  // Not released on purpose: this stroke is still being drawn when the undo removes it, and the
  // finished one before it must stay.
  pen_press(c, {40, 30});
  ASSERT_TRUE(undo_stroke(c));
  EXPECT_FALSE(c.pen_down);
  EXPECT_FALSE(pen_move(c, {50, 30}));
  EXPECT_EQ(c.strokes, (std::vector<Stroke>{{{10, 10}}}));
}

TEST(CanvasRules, DrawModeVeilAndClear) {
  CanvasState c = drawing_canvas();
  pen_press(c, {10, 10});
  // The pen is left down here, so the toggle below has a stroke in progress to end.
  pen_move(c, {30, 20});
  EXPECT_TRUE(background_is(c.pixels, 2));
  const int drawn = count_pen_pixels(c.pixels);
  EXPECT_GT(drawn, 21);

  toggle_draw_mode(c);  // off: the veil goes, the strokes stay, the pen lifts
  EXPECT_FALSE(c.draw_mode);
  EXPECT_FALSE(c.pen_down);
  EXPECT_TRUE(background_is(c.pixels, 0));
  // An equal count shows that the strokes survive the change of background, not just that some
  // pixels remain.
  EXPECT_EQ(count_pen_pixels(c.pixels), drawn);
  EXPECT_FALSE(pen_move(c, {40, 20}));

  toggle_draw_mode(c);
  EXPECT_TRUE(background_is(c.pixels, 2));
  clear_strokes(c);
  EXPECT_TRUE(c.strokes.empty());
  EXPECT_EQ(count_pen_pixels(c.pixels), 0);
  // Clearing removes the strokes but does not leave draw mode, so the veil is still there.
  EXPECT_TRUE(background_is(c.pixels, 2));
}

TEST(CanvasRules, WithoutTheVeilOnlyStrokesHavePixels) {
  // The third argument turns the veil off, so the background stays at alpha 0 in draw mode, also
  // after the undo has redrawn the picture.
  CanvasState c = make_canvas(60, 40, false);
  toggle_draw_mode(c);
  pen_press(c, {30, 20});
  EXPECT_TRUE(background_is(c.pixels, 0));
  EXPECT_EQ(count_pen_pixels(c.pixels), 21);
  ASSERT_TRUE(undo_stroke(c));
  EXPECT_TRUE(background_is(c.pixels, 0));
  EXPECT_EQ(count_pen_pixels(c.pixels), 0);
}

TEST(CanvasRules, EmptyAreaStillHasAOnePixelPicture) {
  const std::pair<int, int> sizes[] = {{0, 0}, {-5, 10}, {10, 0}};
  for (const auto& [w, h] : sizes) {
    CanvasState c = make_canvas(w, h);
    // Each side is raised to 1 on its own: {-5, 10} gives a 1 by 10 picture and {10, 0} a 10 by 1
    // one.
    EXPECT_EQ(c.pixels.width(), std::max(w, 1));
    EXPECT_EQ(c.pixels.height(), std::max(h, 1));
  }
}

TEST(CanvasRules, MovesRepaintAtMostEverySixteenMilliseconds) {
  CanvasState c = drawing_canvas();
  // Times are made up and passed in, so the throttle is tested without waiting.
  const auto t0 = CanvasState::Clock::time_point{} + 10s;
  EXPECT_TRUE(repaint_due(c, t0)) << "never painted";
  mark_repainted(c, t0);
  // The limit is inclusive: 15 ms after a repaint is too early, 16 ms is enough.
  const std::pair<std::chrono::milliseconds, bool> cases[] = {{0ms, false}, {15ms, false}, {16ms, true}, {40ms, true}};
  for (const auto& [after, due] : cases) EXPECT_EQ(repaint_due(c, t0 + after), due) << after.count() << " ms";
  mark_repainted(c, t0 + 20ms);
  // The wait counts from the latest repaint, at 20 ms: 30 ms is only 10 after it, though well past
  // 16 from t0, and 36 ms is exactly 16 after it.
  EXPECT_FALSE(repaint_due(c, t0 + 30ms));
  EXPECT_TRUE(repaint_due(c, t0 + 36ms));
}

}  // namespace
}  // namespace tavrino::overlays
