// Where the main window goes: size by the desktop scale, limits of the monitor that holds its
// centre, the toolkit's units on a scaled desktop.
#include "main/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrino::app {
namespace {

using capture::MonitorInfo;

MonitorInfo monitor(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return MonitorInfo{0, "M", x, y, w, h, x == 0 && y == 0};
}

std::string show(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

TEST(Placement, FitsTheWindowToTheMonitorHoldingItsCentre) {
  const auto full_hd = monitor(0, 0, 1920, 1080);
  const auto right = monitor(1920, 0, 1280, 1024);
  const auto left = monitor(-1280, 0, 1280, 1024);
  struct Case {
    const char* name;
    Rect window;
    double scale;
    std::vector<MonitorInfo> monitors;
    Rect expected;
  };
  const Case cases[] = {
      {"default place at 100 %", {160, 110, 520, 705}, 1.0, {full_hd}, {160, 110, 520, 705}},
      {"2560 x 1440 at 150 %", {160, 110, 520, 705}, 1.5, {monitor(0, 0, 2560, 1440)}, {160, 110, 780, 1058}},
      // 768 - 72 = 696 high; y at most 768 - 696 - 48.
      {"1366 x 768 at 100 %", {160, 110, 520, 705}, 1.0, {monitor(0, 0, 1366, 768)}, {160, 24, 520, 696}},
      {"3840 x 2160 at 200 %", {160, 110, 520, 705}, 2.0, {monitor(0, 0, 3840, 2160)}, {160, 110, 1040, 1410}},
      {"scale above 3 counts as 3", {160, 110, 520, 705}, 4.0, {monitor(0, 0, 3840, 2160)},
       {160, 24, 1560, 2088}},
      {"scale below 1 counts as 1", {160, 110, 520, 705}, 0.5, {full_hd}, {160, 110, 520, 705}},
      {"no scale counts as 1", {160, 110, 520, 705}, 0.0, {full_hd}, {160, 110, 520, 705}},
      {"unreadable scale counts as 1", {160, 110, 520, 705}, std::numeric_limits<double>::quiet_NaN(), {full_hd},
       {160, 110, 520, 705}},
      {"off-screen: the first monitor, 12 px in", {5000, -3000, 640, 480}, 1.0, {full_hd, right},
       {1920 - 520 - 12, 12, 520, 705}},
      {"second monitor", {2000, 100, 520, 705}, 1.0, {full_hd, right}, {2000, 100, 520, 705}},
      {"monitor left of the first", {-1200, 50, 520, 705}, 1.0, {full_hd, left}, {-1200, 50, 520, 705}},
      // Centre exactly on the first monitor's right edge, which belongs to the next one.
      {"right edge excluded", {1660, 100, 520, 705}, 1.0, {full_hd, right}, {1932, 100, 520, 705}},
      {"no monitors: 1920 x 1080", {-900, 110, 520, 705}, 1.0, {}, {12, 110, 520, 705}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(fit_window_rect(c.window, c.scale, 520, 705, c.monitors)), show(c.expected));
  }
}

// A monitor too small for the 400 x 480 floor: the window never outgrows the monitor nor leaves it.
TEST(Placement, NeverExceedsASmallMonitor) {
  struct Case {
    MonitorInfo monitor;
    Rect window;
    Rect expected;
  };
  const Case cases[] = {
      {monitor(0, 0, 441, 553), {160, 110, 520, 705}, {28, 24, 401, 481}},   // the usual limits still fit
      {monitor(0, 0, 430, 540), {160, 110, 520, 705}, {18, 12, 400, 480}},   // 400 x 480 fits with margins
      {monitor(0, 0, 410, 490), {160, 110, 520, 705}, {10, 10, 400, 480}},   // margins give way
      {monitor(0, 0, 400, 500), {160, 110, 520, 705}, {0, 12, 400, 480}},    // exactly as wide
      {monitor(0, 0, 320, 240), {160, 110, 520, 705}, {0, 0, 320, 240}},     // smaller than 400 x 480
      {monitor(0, 0, 320, 240), {-500, -500, 520, 705}, {0, 0, 320, 240}},
      {monitor(1920, 0, 320, 240), {1950, 10, 200, 200}, {1920, 0, 320, 240}},
      {monitor(-320, -240, 320, 240), {-300, -200, 100, 100}, {-320, -240, 320, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(Rect{c.monitor.x, c.monitor.y, c.monitor.width, c.monitor.height}));
    for (double scale : {1.0, 2.0}) {
      const Rect r = fit_window_rect(c.window, scale, 520, 705, {c.monitor});
      EXPECT_EQ(show(r), show(c.expected)) << "scale " << scale;
      EXPECT_GE(r.x, c.monitor.x);
      EXPECT_GE(r.y, c.monitor.y);
      EXPECT_LE(r.x + r.width, c.monitor.x + c.monitor.width);
      EXPECT_LE(r.y + r.height, c.monitor.y + c.monitor.height);
    }
  }
}

TEST(Placement, DesktopScaleComesFromXftDpiAlone) {
  const std::pair<double, double> cases[] = {{0, 1}, {-10, 1}, {96, 1}, {120, 1.25}, {144, 1.5}, {192, 2}, {288, 3}};
  for (auto [dpi, scale] : cases) EXPECT_DOUBLE_EQ(dpi_scale_from_xft(dpi), scale) << dpi;
}

TEST(Placement, ToolkitUnitsDivideByTheWindowScale) {
  struct Case {
    Rect physical;
    int window_scale;
    Rect toolkit;
  };
  const Case cases[] = {
      {{160, 110, 520, 705}, 1, {160, 110, 520, 705}},
      {{160, 110, 1040, 1410}, 2, {80, 55, 520, 705}},
      {{1001, -3, 399, 705}, 2, {500, -2, 199, 352}},  // rounded down, also left of the origin
      {{-1280, 0, 1, 1}, 2, {-640, 0, 1, 1}},           // never an empty window
      {{160, 110, 520, 705}, 0, {160, 110, 520, 705}},  // no scale reported
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.physical) + " at " + std::to_string(c.window_scale));
    EXPECT_EQ(show(to_toolkit_units(c.physical, c.window_scale)), show(c.toolkit));
  }
  EXPECT_EQ(show(to_physical_pixels({80, -55, 520, 705}, 2)), show({160, -110, 1040, 1410}));
}

// GDK scale 2 with Xft.dpi 192: the design size is doubled once, and GTK gets its own units.
TEST(Placement, HiDpiDesktopIsScaledOnce) {
  const int gdk_scale = 2;
  const Rect requested = to_physical_pixels(to_toolkit_units({160, 110, 520, 705}, gdk_scale), gdk_scale);
  const Rect placed =
      fit_window_rect(requested, dpi_scale_from_xft(192), 520, 705, {monitor(0, 0, 3840, 2160)});
  EXPECT_EQ(show(placed), show({160, 110, 1040, 1410}));
  EXPECT_EQ(show(to_toolkit_units(placed, gdk_scale)), show({80, 55, 520, 705}));
}

// The scale is counted once however the desktop gives it; the webview's zoom undoes what the
// toolkit and WebKit already apply, so the page always lays out in design pixels.
TEST(Placement, DesktopScaleCountsTheScaleOnce) {
  struct Case {
    const char* name;
    double xft_dpi;
    int window_scale;
    double font_dpi;
    DesktopScale expected;
  };
  const Case cases[] = {
      {"plain", 0, 1, 96, {1, 1, 1}},
      {"GDK_SCALE=2 and Xft.dpi 192", 192, 2, 192, {2, 2, 0.5}},
      {"GDK_SCALE=2 alone", 0, 2, 96, {2, 2, 1}},
      {"Xft.dpi 192 alone", 192, 1, 192, {2, 1, 1}},
      {"Xft.dpi 144 alone", 144, 1, 144, {1.5, 1, 1}},
      // A session whose font resolution stays unscaled (XSETTINGS' unscaled DPI).
      {"GDK_SCALE=2, fonts at 96", 192, 2, 96, {2, 2, 1}},
      {"Xft.dpi below the window scale", 96, 2, 96, {2, 2, 1}},
      {"Xft.dpi 288 with GDK_SCALE=2", 288, 2, 288, {3, 2, 0.5}},
      {"clamped above", 384, 1, 384, {3, 1, 0.75}},
      {"clamped below", 72, 1, 72, {1, 1, 96.0 / 72}},
      {"unknown font resolution", 144, 1, -1, {1.5, 1, 1.5}},
      {"no window scale reported", 0, 0, 96, {1, 1, 1}},
      {"NaN Xft.dpi", std::numeric_limits<double>::quiet_NaN(), 1, 96, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopScale got = desktop_scale(c.xft_dpi, c.window_scale, c.font_dpi);
    EXPECT_DOUBLE_EQ(got.scale, c.expected.scale);
    EXPECT_EQ(got.window_scale, c.expected.window_scale);
    EXPECT_DOUBLE_EQ(got.page_zoom, c.expected.page_zoom);
    // The page's CSS width: the window's physical width over the toolkit's and WebKit's factors
    // and the zoom. Always the design width on a monitor that holds the window.
    const Rect placed = fit_window_rect({160, 110, 520, 705}, got.scale, 520, 705, {monitor(0, 0, 7680, 4320)});
    const int toolkit_width = to_toolkit_units(placed, got.window_scale).width;
    const double webkit_zoom = c.font_dpi > 0 ? c.font_dpi / 96 : 1;
    EXPECT_NEAR(toolkit_width / (got.page_zoom * webkit_zoom), 520, 0.5);
  }
}

}  // namespace
}  // namespace tavrino::app
