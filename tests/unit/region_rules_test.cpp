// The region selector: where the selection opens, which drag a press starts, how each drag
// changes the selection, what a confirm stores, the label.
#include "overlays/region_rules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tavrino::overlays {
namespace {

// A ScreenRect is an origin plus a size, while a Selection holds four edges with right and bottom
// exclusive. 100, 100, 740, 460 therefore spans 640 x 360 pixels, with its last column at 739.
constexpr capture::ScreenRect k_full_hd{0, 0, 1920, 1080};
constexpr Selection k_sel{100, 100, 740, 460};

// Builds the state directly instead of through open_selector, so no opening limit alters the
// selection and a test can start from one as small as 10 x 10. Mode, anchor and monitors keep
// their defaults.
SelectorState with_selection(Selection sel, capture::ScreenRect desktop = k_full_hd) {
  SelectorState s;
  s.desktop = desktop;
  s.sel = sel;
  return s;
}

std::string show(const Selection& s) {
  return std::to_string(s.left) + "," + std::to_string(s.top) + "," + std::to_string(s.right) + "," +
         std::to_string(s.bottom);
}

// Saved regions are origin plus size in desktop coordinates; the opened selection is in edges
// relative to the desktop's top-left.
TEST(RegionRules, OpensTheSavedRegionInsideTheDesktop) {
  struct Case {
    const char* name;
    capture::ScreenRect desktop;
    config::RegionRect saved;
    Selection expected;
  };
  // The opening corner is kept at least 20 px from the top-left and 100 px short of the far edges:
  // 1920 - 100 = 1820 and 1080 - 100 = 980. Right and bottom are then clipped to the desktop, but
  // each side stays at least 64. On the 50 x 50 desktop the upper limit would be -50, so the lower
  // one wins, and 20 + 64 = 84 reaches past the desktop.
  const Case cases[] = {
      {"as saved", k_full_hd, {100, 100, 1280, 720}, {100, 100, 1380, 820}},
      {"far above and left: 20 px inside", k_full_hd, {-5000, -5000, 640, 360}, {20, 20, 660, 380}},
      {"wider than the desktop: clipped", k_full_hd, {100, 100, 5000, 720}, {100, 100, 1920, 820}},
      {"past the right edge", k_full_hd, {3000, 2000, 1280, 720}, {1820, 980, 1920, 1080}},
      {"tiny: at least 64", k_full_hd, {100, 100, 10, 10}, {100, 100, 164, 164}},
      // The desktop's own origin is subtracted: a monitor left of the primary one.
      {"desktop with negative origin", {-1920, -200, 3840, 1280}, {-1800, -100, 640, 360}, {120, 100, 760, 460}},
      {"small desktop: lower bounds", {0, 0, 50, 50}, {0, 0, 1280, 720}, {20, 20, 84, 84}},
  };
  for (const Case& c : cases) {
    const SelectorState s = open_selector(c.desktop, c.saved);
    EXPECT_EQ(s.sel, c.expected) << c.name << ": " << show(s.sel);
    EXPECT_EQ(s.mode, DragMode::none) << c.name;
  }
}

TEST(RegionRules, PressChoosesTheDrag) {
  struct Case {
    const char* name;
    Selection sel;
    int x, y;
    DragMode mode;
    Selection after;
  };
  // A corner is grabbed when the press is at most 14 px from it on both axes, so 86 still hits the
  // corner at 100 and 85 does not. Corners are tested before the inside, and a press that hits
  // neither starts a 32 x 32 selection at the pointer: 85 + 32 = 117. In the last row x = 120 is
  // 20 px from the left corners, which leaves the two right ones, both 5 px away vertically.
  const Case cases[] = {
      {"10 px outside the top-left corner", k_sel, 90, 90, DragMode::top_left, k_sel},
      {"14 px away in both directions", k_sel, 86, 114, DragMode::top_left, k_sel},
      {"15 px left: a new selection", k_sel, 85, 100, DragMode::new_selection, {85, 100, 117, 132}},
      {"top-right", k_sel, 750, 95, DragMode::top_right, k_sel},
      {"bottom-left", k_sel, 95, 470, DragMode::bottom_left, k_sel},
      {"bottom-right", k_sel, 740, 460, DragMode::bottom_right, k_sel},
      {"inside", k_sel, 400, 300, DragMode::move, k_sel},
      {"on the right edge counts as inside", k_sel, 740, 300, DragMode::move, k_sel},
      {"outside", k_sel, 1000, 800, DragMode::new_selection, {1000, 800, 1032, 832}},
      // All four corners near: the top-left one wins.
      {"corners tested in order", {100, 100, 110, 110}, 105, 105, DragMode::top_left, {100, 100, 110, 110}},
      {"top-right before bottom-right", {100, 100, 110, 110}, 120, 105, DragMode::top_right, {100, 100, 110, 110}},
  };
  for (const Case& c : cases) {
    SelectorState s = with_selection(c.sel);
    selector_press(s, c.x, c.y);
    EXPECT_EQ(s.mode, c.mode) << c.name;
    EXPECT_EQ(s.sel, c.after) << c.name << ": " << show(s.sel);
    // Holds the selection from before the press, even when the press has already replaced it:
    // after the press at 1000, 800 the selection starts there while at_press is still k_sel.
    EXPECT_EQ(s.at_press, c.sel) << c.name;
    EXPECT_EQ(s.anchor_x, c.x) << c.name;
    EXPECT_EQ(s.anchor_y, c.y) << c.name;
  }
}

TEST(RegionRules, DragsKeepThirtyTwoPixelsAndTheDesktop) {
  struct Case {
    const char* name;
    int press_x, press_y, move_x, move_y;
    Selection expected;
  };
  // A corner drag fixes the opposite corner and stops 32 px before it: 740 - 32 = 708 and 460 - 32
  // = 428. A move keeps the size, so its left edge ends at 1920 - 640 = 1280. In the second row
  // the pointer spans 40 x 30 from the anchor; the height is raised to 32 by pushing the bottom
  // from 50 to 52, past the anchor.
  const Case cases[] = {
      {"new, down-right", 50, 50, 690, 410, {50, 50, 690, 410}},
      {"new, up-left of the anchor", 50, 50, 10, 20, {10, 20, 50, 52}},
      {"new, clamped to the desktop", 1000, 800, 5000, 5000, {1000, 800, 1920, 1080}},
      {"new, a tiny drag is 32 x 32", 1000, 800, 1003, 801, {1000, 800, 1032, 832}},
      {"move", 400, 300, 450, 320, {150, 120, 790, 480}},
      {"move stops at the top-left", 400, 300, -1000, -1000, {0, 0, 640, 360}},
      {"move stops at the bottom-right", 400, 300, 5000, 5000, {1280, 720, 1920, 1080}},
      {"top-left past bottom-right stops 32 before", 100, 100, 900, 700, {708, 428, 740, 460}},
      {"top-left outwards", 100, 100, 60, 40, {60, 40, 740, 460}},
      {"top-left clamped at 0", 100, 100, -50, -50, {0, 0, 740, 460}},
      {"top-right past bottom-left", 740, 100, 0, 1000, {100, 428, 132, 460}},
      {"bottom-left past top-right", 100, 460, 1000, 0, {708, 100, 740, 132}},
      {"bottom-right past top-left", 740, 460, 0, 0, {100, 100, 132, 132}},
      {"bottom-right clamped to the desktop", 740, 460, 3000, 3000, {100, 100, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SelectorState s = with_selection(k_sel);
    selector_press(s, c.press_x, c.press_y);
    // Motion returns true while a drag is active, also when the result was clamped.
    EXPECT_TRUE(selector_motion(s, c.move_x, c.move_y)) << c.name;
    EXPECT_EQ(s.sel, c.expected) << c.name << ": " << show(s.sel);
  }
}

TEST(RegionRules, MotionWithoutADragChangesNothing) {
  SelectorState s = with_selection(k_sel);
  // No press has happened yet, so this also pins the default mode to none.
  EXPECT_FALSE(selector_motion(s, 5, 5));
  selector_press(s, 400, 300);
  selector_motion(s, 410, 300);
  selector_release(s);
  EXPECT_EQ(s.mode, DragMode::none);
  // Release must end the drag: were the move still active, this motion would carry the selection
  // off from the 10 px shift checked below.
  EXPECT_FALSE(selector_motion(s, 900, 900));
  EXPECT_EQ(s.sel, (Selection{110, 100, 750, 460}));
}

TEST(RegionRules, ConfirmRaisesToThirtyTwoThenEvenInDesktopPixels) {
  struct Case {
    const char* name;
    capture::ScreenRect desktop;
    Selection sel;
    config::RegionRect expected;
  };
  // Each side is raised to 32 first and then rounded up to an even number, with the top-left
  // corner left in place: 101 x 51 gives 102 x 52. The desktop origin is added back, the reverse
  // of opening: 20 - 1920 = -1900.
  const Case cases[] = {
      {"640 x 360", k_full_hd, {100, 100, 740, 460}, {100, 100, 640, 360}},
      {"101 x 51", k_full_hd, {10, 20, 111, 71}, {10, 20, 102, 52}},
      {"32 stays", k_full_hd, {0, 0, 32, 32}, {0, 0, 32, 32}},
      {"33 becomes 34", k_full_hd, {0, 0, 33, 33}, {0, 0, 34, 34}},
      {"below 32 becomes 32", k_full_hd, {0, 0, 31, 5}, {0, 0, 32, 32}},
      {"negative desktop origin", {-1920, -200, 3840, 1280}, {20, 20, 660, 380}, {-1900, -180, 640, 360}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(confirmed_region(with_selection(c.sel, c.desktop)), c.expected) << c.name;
}

TEST(RegionRules, LabelTextAndBox) {
  EXPECT_EQ(selector_label(with_selection({100, 100, 740, 580})), "640 × 480 · Enter OK / Esc");
  // The label shows the width raised to the 32 minimum, not the 10 px of the raw selection.
  EXPECT_EQ(selector_label(with_selection({100, 100, 110, 200})), "32 × 100 · Enter OK / Esc");
  struct Case {
    const char* name;
    Selection sel;
    Rect box;
  };
  // The box is 210 x 30 and ends 6 px above the selection: 100 - 6 - 30 = 64. Near the top its
  // first row is held at 6 and its end at no less than 34, so at top 41 it runs from 6 to 35, 29
  // rows. On the right it ends 6 px before the edge: 1920 - 6 - 210 = 1704. With no monitors in
  // the state, the desktop supplies these edges.
  const Case cases[] = {
      {"above the selection", {100, 100, 740, 460}, {100, 64, 210, 30}},
      {"top 43", {100, 43, 740, 460}, {100, 7, 210, 30}},
      {"top 42: from row 6", {100, 42, 740, 460}, {100, 6, 210, 30}},
      {"top 41", {100, 41, 740, 460}, {100, 6, 210, 29}},
      {"top 40: rows 6 to 34", {100, 40, 740, 460}, {100, 6, 210, 28}},
      {"top 0", {100, 0, 740, 460}, {100, 6, 210, 28}},
      {"6 px before the right edge: moved left, whole", {1800, 100, 1900, 460}, {1704, 64, 210, 30}},
      {"selection at the very right edge", {1888, 500, 1920, 532}, {1704, 464, 210, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(label_box(with_selection(c.sel)), c.box) << c.name;
}

// Whole on the monitor that shows the selection: never cut by a right or bottom edge, nor left
// in the part of the desktop no monitor shows.
TEST(RegionRules, LabelStaysWholeOnItsMonitor) {
  // Desktop from (-1280, -200): a 1280 x 720 monitor at its left (rows 200..919 of the window),
  // then the 1920 x 1080 primary from its top.
  const capture::ScreenRect desktop{-1280, -200, 3200, 1080};
  const std::vector<capture::MonitorInfo> monitors{{0, "P", 0, -200, 1920, 1080, true},
                                                   {1, "L", -1280, 0, 1280, 720, false}};
  struct Case {
    const char* name;
    Selection sel;
    Rect box;
  };
  // The same 6 px margins apply, measured from the chosen monitor. The left one spans rows 200 to
  // 920, so a label below it is pulled up to 920 - 6 - 30 = 884. The last selection has 80 columns
  // on the left monitor and 620 on the primary, so its label starts at the primary's left edge,
  // 1280, with no margin there.
  const Case cases[] = {
      {"inside the left monitor", {300, 400, 700, 600}, {300, 364, 210, 30}},
      {"near the left monitor's top: 6 below it", {300, 230, 700, 600}, {300, 206, 210, 28}},
      {"at the left monitor's right edge", {1200, 400, 1280, 600}, {1064, 364, 210, 30}},
      {"under the left monitor: onto its bottom", {300, 1000, 400, 1060}, {300, 884, 210, 30}},
      {"primary's right edge", {3150, 300, 3200, 400}, {2984, 264, 210, 30}},
      {"mostly on the primary", {1200, 500, 1900, 700}, {1280, 464, 210, 30}},
  };
  for (const Case& c : cases) {
    SelectorState s = open_selector(desktop, {}, monitors);
    // Replaces whatever the empty saved region opened as; open_selector is needed here only to
    // fill in the monitors.
    s.sel = c.sel;
    EXPECT_EQ(label_box(s), c.box) << c.name;
  }
  // A monitor narrower than the label: as wide as the monitor allows, from its left.
  SelectorState narrow = open_selector({0, 0, 150, 400}, {}, {{0, "N", 0, 0, 150, 400, true}});
  narrow.sel = {40, 100, 120, 200};
  // 150 - 6 = 144: the right margin is kept and the width gives way.
  EXPECT_EQ(label_box(narrow), (Rect{0, 64, 144, 30}));
}

using Bgra = std::array<int, 4>;
// Returns the four bytes in memory order: blue, green, red, alpha.
Bgra pixel(const PixelBuffer& pic, int x, int y) {
  const std::uint8_t* p = pic.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(RegionSelectorPicture, VeilOutlineHandlesAndLabel) {
  constexpr Bgra veil{0, 0, 0, 120}, clear{0, 0, 0, 2}, red{94, 77, 255, 255}, white{255, 255, 255, 255};
  // For example 30 * 235 / 255 = 27.6 becomes 27 for blue, and 28 gives 25.8, so 25.
  constexpr Bgra label{27, 25, 25, 235};  // 235/(28, 28, 30) premultiplied, truncated
  const SelectorState s = with_selection({100, 100, 300, 200}, {0, 0, 400, 300});
  struct Probe {
    const char* what;
    int x, y;
    Bgra expected;
  };
  // Probes sit in pairs on both sides of each border. The outline is two pixels wide and lies
  // wholly outside the selection, at 98 and 99 on the left, 300 and 301 on the right. Handles are
  // 12 x 12 around each corner, 94 to 105 at the top left, and are painted over both outline and
  // interior. The label probes use x = 110 to stay clear of that handle.
  const Probe probes[] = {
      {"veil", 10, 250, veil},
      {"inside", 150, 150, clear},
      {"inside, last column", 299, 150, clear},
      {"inside, last row", 150, 199, clear},
      {"left outline", 98, 150, red},
      {"left outline", 99, 150, red},
      {"left of the outline", 97, 150, veil},
      {"right outline", 300, 150, red},
      {"right outline", 301, 150, red},
      {"right of the outline", 302, 150, veil},
      {"top outline", 150, 98, red},
      {"top outline", 150, 99, red},
      {"above the outline", 150, 97, veil},
      {"bottom outline", 150, 200, red},
      {"bottom outline", 150, 201, red},
      {"below the outline", 150, 202, veil},
      {"top-left handle", 94, 94, white},
      {"top-left handle", 105, 105, white},
      {"outside the handle", 93, 93, veil},
      {"past the handle, inside", 106, 106, clear},
      {"bottom-right handle", 305, 205, white},
      {"past the bottom-right handle", 306, 206, veil},
      {"top-right handle", 294, 105, white},
      {"bottom-left handle", 94, 194, white},
      {"label box", 110, 64, label},
      {"label box", 309, 93, label},
      {"above the label", 110, 63, veil},
      {"right of the label", 310, 80, veil},
      {"below the label", 110, 94, veil},
  };
  struct Call {
    Rect box;
    std::string text;
    int px;
  };
  std::vector<Call> calls;
  // The painter fills the label box itself and leaves the text to this callback. Recording without
  // drawing keeps the box pixels plain for the probes.
  const PixelBuffer pic = paint_selector(s, [&](PixelBuffer&, Rect box, std::string_view text, int px, Colour c) {
    EXPECT_EQ(c, (Colour{255, 255, 255, 255}));
    // The text is copied because a string_view does not own its characters and the calls are
    // inspected after painting ends.
    calls.push_back({box, std::string(text), px});
  });
  // The size checks are fatal because the probes below read pixels by position.
  ASSERT_EQ(pic.width(), 400);
  ASSERT_EQ(pic.height(), 300);
  for (const Probe& p : probes) EXPECT_EQ(pixel(pic, p.x, p.y), p.expected) << p.what << " at " << p.x << "," << p.y;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].box, (Rect{100, 64, 210, 30}));
  EXPECT_EQ(calls[0].text, "200 × 100 · Enter OK / Esc");
  EXPECT_EQ(calls[0].px, 13);
}

TEST(RegionSelectorPicture, SelectionsAtTheDesktopEdges) {
  // At the top-left corner the outline and handles are cut off, the label sits at row 6.
  const PixelBuffer corner = paint_selector(with_selection({0, 0, 50, 40}, {0, 0, 400, 300}), {});
  EXPECT_EQ(pixel(corner, 0, 0), (Bgra{255, 255, 255, 255}));
  EXPECT_EQ(pixel(corner, 100, 6), (Bgra{27, 25, 25, 235}));
  EXPECT_EQ(pixel(corner, 100, 33), (Bgra{27, 25, 25, 235}));
  EXPECT_EQ(pixel(corner, 100, 34), (Bgra{0, 0, 0, 120}));
  // At the right edge the label moves left, whole, and keeps 6 pixels from the edge.
  std::vector<Rect> texts;
  const PixelBuffer right = paint_selector(with_selection({396, 100, 400, 200}, {0, 0, 400, 300}),
                                           [&](PixelBuffer&, Rect box, std::string_view, int, Colour) {
                                             texts.push_back(box);
                                           });
  // Comparing the whole list also proves that the text is drawn exactly once. The left edge is 400
  // - 6 - 210 = 184, so the box covers columns 184 to 393 and the veil resumes at 394.
  EXPECT_EQ(texts, (std::vector<Rect>{{184, 64, 210, 30}}));
  EXPECT_EQ(pixel(right, 184, 80), (Bgra{27, 25, 25, 235}));
  EXPECT_EQ(pixel(right, 393, 80), (Bgra{27, 25, 25, 235}));
  EXPECT_EQ(pixel(right, 394, 80), (Bgra{0, 0, 0, 120}));
}

}  // namespace
}  // namespace tavrino::overlays
