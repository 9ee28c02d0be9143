// The grabber and the window list against a private Xvfb with real windows (and openbox where
// the window manager changes the answer).
// gtest before Xlib, whose None and Bool macros clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/area_copy.hpp"
#include "capture/cursor_paint.hpp"
#include "capture/grabber.hpp"
#include "support/capture_window.hpp"
#include "support/desktop_session.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
using capture::AreaTarget;
using capture::FrameGrabber;
using capture::WindowTarget;
using Frame = std::vector<std::uint8_t>;

// The grabber is given the display's name, not the test's Display. A failure is recorded with
// EXPECT and gives nullptr, so callers must still check the pointer before using it.
std::unique_ptr<FrameGrabber> open(const XvfbSession& x, const capture::CaptureTarget& target, bool mouse = false) {
  auto g = capture::open_grabber_on(x.display_name().c_str(), target, mouse);
  EXPECT_TRUE(g) << (g ? "" : g.error());
  return g ? std::move(*g) : nullptr;
}

// The next frame copied out of the grabber's image, rows packed.
std::expected<void, std::string> grab_into(FrameGrabber& g, Frame& frame) {
  // The error goes back to the caller without being recorded as a test failure, so a test can
  // check for an expected error such as WINDOW_CLOSED.
  auto view = g.grab_view();
  if (!view) return std::unexpected(view.error());
  const std::size_t row_bytes = std::size_t{view->width} * 4;
  // The buffer is set up again when its size does not fit, so a frame passed in twice keeps its
  // storage.
  if (frame.size() != row_bytes * view->height) frame.assign(row_bytes * view->height, 0);
  // The source stride may be wider than a row, while the destination uses exactly width * 4 bytes.
  // Two frames can therefore be compared with ==, with no padding in between.
  capture::copy_pixels(view->data, view->stride, frame.data(), row_bytes, static_cast<std::int32_t>(view->width),
                       static_cast<std::int32_t>(view->height));
  return {};
}

// When the grab fails the frame stays empty, which first_mismatch then reports as "frame size 0".
Frame grab(FrameGrabber& g) {
  Frame f;
  auto r = grab_into(g, f);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return f;
}

// The bytes lie as blue, green, red and an unused fourth, which is left out of the result, so
// colours compare as 0xRRGGBB. In a frame 640 wide, pixel 160,160 starts at byte (160 * 640 + 160)
// * 4 = 410240. The caller must keep x and y inside the frame.
std::uint32_t rgb_at(const Frame& f, std::uint32_t width, int x, int y) {
  const auto* p = &f[(static_cast<std::size_t>(y) * width + x) * 4];
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// A view's pixels copied out, rows packed.
Frame packed(const capture::FrameView& v) {
  // Sized for packed rows; the loop steps through the source by its stride and through the copy by
  // width * 4, which drops any padding. The fourth byte of each pixel is copied as well.
  Frame f(std::size_t{v.width} * v.height * 4);
  for (std::uint32_t row = 0; row < v.height; ++row)
    std::copy_n(v.data + row * v.stride, std::size_t{v.width} * 4, f.begin() + row * v.width * 4);
  return f;
}

// The result points into the grabber's own image, which the next grab reuses. Copy it with
// packed() before grabbing again if the old pixels are still needed.
capture::FrameView view(FrameGrabber& g) {
  auto v = g.grab_view();
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? *v : capture::FrameView{};
}

// The first pixel of the frame (width x height) that differs from `expected(x, y)`, as text.
std::string first_mismatch(const Frame& f, std::uint32_t width, std::uint32_t height,
                           const std::function<std::optional<std::uint32_t>(int, int)>& expected) {
  // Checked first, because rgb_at does no bounds check of its own and would read past the end of a
  // short frame.
  if (f.size() != std::size_t{width} * height * 4) return "frame size " + std::to_string(f.size());
  for (int y = 0; y < static_cast<int>(height); ++y)
    for (int x = 0; x < static_cast<int>(width); ++x) {
      // An empty optional means that any colour is accepted at this pixel, so a test can leave out
      // places it has no expectation for.
      auto want = expected(x, y);
      if (want && rgb_at(f, width, x, y) != *want)
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(rgb_at(f, width, x, y)) +
               " != " + std::to_string(*want);
    }
  // An empty string means a match. Tests compare the result with "", so a failure prints the first
  // wrong pixel; its colours are in decimal, for example 65280 for 0x00ff00.
  return "";
}

// The screen as the test's own connection reads it.
Frame screen_pixels(Display* d, const AreaTarget& a) {
  // Starts zeroed, so the fourth byte stays 0, and a failed read gives an all-black frame. The
  // area must lie wholly on the screen, since the X server refuses a root image that reaches past
  // it.
  Frame f(std::size_t{a.width} * a.height * 4);
  XImage* img = XGetImage(d, DefaultRootWindow(d), a.x, a.y, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return f;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      // XGetPixel takes care of the image's byte order; the shifts then write the same blue,
      // green, red layout that rgb_at reads.
      unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
      auto* o = &f[(std::size_t{y} * a.width + x) * 4];
      o[0] = p & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = (p >> 16) & 0xff;
    }
  XDestroyImage(img);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Window list

std::vector<std::string> titles(const std::vector<capture::WindowInfo>& list) {
  // Keeps the order of the list, so comparing the titles checks the stacking as well as which
  // windows are listed.
  std::vector<std::string> out;
  for (const auto& w : list) out.push_back(w.title);
  return out;
}

// Without a window manager each newly mapped window lands on top, so the expected titles run
// backwards through the order of creation. Every window missing from that list stands for one rule
// that leaves it out.
TEST(CaptureWindowList, AppliesTheRulesTopFirstWithoutAWindowManager) {
  XvfbSession x({.width = 800, .height = 600});
  Display* d = x.display();
  CaptureWindow bottom(d, {.x = 0, .y = 0, .width = 300, .height = 300, .title = "Bottom"});
  CaptureWindow pm(d, {.title = "Program Manager"});
  // Left out, while the lower-case "tavrino notes" below stays in: the two together fix that the
  // case of the name matters.
  CaptureWindow ours(d, {.title = "Tavrino Teleprompter"});
  CaptureWindow lower(d, {.title = "tavrino notes"});
  CaptureWindow hidden(d, {.title = "Unmapped", .map = false});
  CaptureWindow untitled(d, {.title = ""});
  // One pixel under the limit in one dimension is enough to be dropped. Together with the next two
  // windows this pins the smallest listed size to 120 by 120.
  CaptureWindow narrow(d, {.width = 119, .height = 200, .title = "Narrow"});
  CaptureWindow shallow(d, {.width = 200, .height = 119, .title = "Shallow"});
  CaptureWindow exact(d, {.width = 120, .height = 120, .title = "Exact"});
  CaptureWindow dock(d, {.title = "Panel"});
  dock.set_property_atoms("_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  CaptureWindow latin(d, {.title = "Caf\xe9"});  // WM_NAME as STRING is Latin-1
  // This WM_NAME begins like the titles that are left out. The window is listed as "Top é" because
  // _NET_WM_NAME is used in its place, also for the rule on names.
  CaptureWindow top(d, {.title = "Tavrino in WM_NAME only"});
  const char utf8_title[] = "Top \xc3\xa9";  // _NET_WM_NAME wins
  // The length leaves out the terminating zero, which is not part of a property's text.
  XChangeProperty(d, top.id(), XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(utf8_title), sizeof utf8_title - 1);
  XSync(d, False);

  auto list = capture::list_windows(d);
  EXPECT_EQ(titles(list),
            (std::vector<std::string>{"Top \xc3\xa9", "Caf\xc3\xa9", "Exact", "tavrino notes", "Bottom"}));
  auto it = std::find_if(list.begin(), list.end(), [](const auto& w) { return w.title == "Exact"; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->hwnd, exact.id());
  EXPECT_EQ(it->width, 120);
  EXPECT_EQ(it->height, 120);
}

// Client size that gives an outer (frame) size of `outer` under openbox.
struct Extents {
  // The order left, right, top, bottom is that of the values in _NET_FRAME_EXTENTS, and the brace
  // assignment in frame_extents relies on it.
  long left = 0, right = 0, top = 0, bottom = 0;
};

// The window manager sets the property some time after the window is mapped, hence the polling. If
// it does not appear within 5 seconds the extents stay zero, which the caller has to check.
Extents frame_extents(Display* d, std::uint64_t w) {
  Extents e;
  wait_until(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length of 4 counts 32-bit units, one for each side of the frame.
        XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                           &n, &after, &data);
        bool ok = data && n == 4;
        if (ok) {
          // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so the
          // values must be read as long and not as a 32-bit type.
          auto* v = reinterpret_cast<long*>(data);
          e = {v[0], v[1], v[2], v[3]};
        }
        // Freed whether or not the property was usable: Xlib can return a buffer for a property of
        // the wrong length too.
        if (data) XFree(data);
        return ok;
      },
      5s);
  return e;
}

// The size limit applies to the outer size, frame included. The test first measures the decoration
// on a probe window, then picks client sizes that put the outer size exactly on the limit or one
// pixel under it.
TEST(CaptureWindowList, UsesTheWindowManagersStackingAndOuterSizes) {
  XvfbSession x({.width = 800, .height = 600, .window_manager = true});
  Display* d = x.display();
  CaptureWindow probe(d, {.title = "Probe"});
  Extents e = frame_extents(d, probe.id());
  // What the frame adds in each direction. With extents of 1, 1, 20 and 5, for example, dw is 2
  // and dh is 25, so a client of 118 x 95 has an outer size of 120 x 120.
  int dw = static_cast<int>(e.left + e.right), dh = static_cast<int>(e.top + e.bottom);
  // Zero here would also mean that the extents never arrived, and the sizes below would then test
  // nothing about frames.
  ASSERT_GT(dh, 0) << "openbox decorates its windows";
  CaptureWindow exact(d, {.width = 120 - dw, .height = 120 - dh, .title = "Exact outer"});
  CaptureWindow narrow(d, {.width = 119 - dw, .height = 200, .title = "Narrow outer"});
  CaptureWindow shallow(d, {.width = 200, .height = 119 - dh, .title = "Shallow outer"});
  CaptureWindow pm(d, {.title = "Program Manager"});
  CaptureWindow ours(d, {.title = "Tavrino"});
  CaptureWindow minimised(d, {.title = "Minimised"});
  CaptureWindow top(d, {.title = "Top"});
  // --sync makes xdotool wait until the window is really minimised, so that it is gone before the
  // list is first read.
  ASSERT_EQ(x.run({"xdotool", "windowminimize", "--sync", std::to_string(minimised.id())}), 0);

  // Declared outside the wait so that the checks after it see the last list read, and print it if
  // the wait ran out.
  std::vector<capture::WindowInfo> list;
  // The stacking list is the window manager's, updated a moment after each map.
  wait_until(
      [&] {
        list = capture::list_windows(d);
        return titles(list) == std::vector<std::string>{"Top", "Exact outer", "Probe"};
      },
      5s);
  EXPECT_EQ(titles(list), (std::vector<std::string>{"Top", "Exact outer", "Probe"}));
  // EXPECT does not end the test, so the size is checked again before indexing.
  if (list.size() == 3) {
    EXPECT_EQ(list[1].hwnd, exact.id());  // the client, not the frame
    EXPECT_EQ(list[1].width, 120);
    EXPECT_EQ(list[1].height, 120);
  }
}

// ---------------------------------------------------------------------------------------------
// Area grabs

struct AreaCase {
  // Found by GoogleTest through the argument's type; it prints the case by name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }
  // Also becomes the suffix of the test's name, so it must be unique in its suite and hold nothing
  // but letters, digits and underscores.
  const char* name;
  bool fast;
  AreaTarget area;
  // The text that engine() must return for this case.
  const char* engine;
};

class CaptureArea : public ::testing::TestWithParam<AreaCase> {
 protected:
  // Must be declared before the window, which is built on its display. Members are destroyed in
  // reverse order, so the window also goes before the server.
  XvfbSession x{{.width = 640, .height = 480}};
  CaptureWindow screen{x.display(), {.x = 0, .y = 0, .width = 640, .height = 480, .title = "Screen"}};
};

TEST_P(CaptureArea, ReadsTheScreenPixelExactAndKeepsPixelsPastTheEdge) {
  // A copy, because the parameter itself is const and use_duplication still has to be filled in.
  AreaCase c = GetParam();
  c.area.use_duplication = c.fast;
  auto g = open(x, c.area);
  ASSERT_TRUE(g);
  // Builds the expectation for first_mismatch: 0 stands for the window's original pattern, any
  // other value for one solid colour. The inner lambda holds rgb by value because it outlives this
  // call.
  auto on_screen = [&](std::uint32_t rgb) {
    return [&, rgb](int fx, int fy) -> std::optional<std::uint32_t> {
      int sx = c.area.x + fx, sy = c.area.y + fy;
      // Upper bounds are enough, since no area of this suite starts at a negative position. For
      // the area at 500,400 sized 200 x 120, columns 0-139 and rows 0-79 of the frame lie on the
      // screen and the rest is expected black.
      if (sx < 640 && sy < 480) return rgb == 0 ? screen.pixel(sx, sy) : rgb;
      return 0;  // black in the first frame, and kept
    };
  };
  capture::FrameView v = view(*g);
  EXPECT_STREQ(g->engine(), c.engine);
  EXPECT_EQ(v.width, c.area.width);
  EXPECT_EQ(v.height, c.area.height);
  ASSERT_GE(v.stride, std::size_t{c.area.width} * 4);
  Frame first = packed(v);
  EXPECT_EQ(first_mismatch(first, c.area.width, c.area.height, on_screen(0)), "");
  // The copying form gives the same bytes.
  EXPECT_EQ(grab(*g), first);

  // New content on the screen; what lies past its edge stays as it was.
  screen.paint(solid(0x3366cc));
  // The same expectation with a solid colour: the part on the screen must have changed, the part
  // past the edge must still be 0.
  EXPECT_EQ(first_mismatch(grab(*g), c.area.width, c.area.height, on_screen(0x3366cc)), "");
  EXPECT_STREQ(g->engine(), c.engine);
}

// The expected engine follows from the flag alone, however much of the area lies off the screen.
INSTANTIATE_TEST_SUITE_P(Engines, CaptureArea,
                         ::testing::Values(AreaCase{"fast_monitor", true, {0, 0, 640, 480}, "shm"},
                                           AreaCase{"fast_region", true, {100, 50, 200, 100}, "shm"},
                                           AreaCase{"fast_past_right_and_bottom", true, {500, 400, 200, 120}, "shm"},
                                           AreaCase{"slow_monitor", false, {0, 0, 640, 480}, "getimage"},
                                           AreaCase{"slow_region", false, {100, 50, 200, 100}, "getimage"},
                                           AreaCase{
                                               "slow_past_right_and_bottom", false, {500, 400, 200, 120}, "getimage"},
                                           // Two columns on the screen: still read with shared memory.
                                           AreaCase{"fast_mostly_off_the_screen", true, {638, 100, 64, 64}, "shm"}),
                         [](const auto& info) { return info.param.name; });

// Monitors on the test's own connection (RandR drops a client's monitors when it disconnects,
// so `xrandr --setmonitor` from a child would not last). The first takes over the output.
void declare_monitors(Display* d, const std::vector<capture::ScreenRect>& monitors) {
  // The connection passed in has to stay open for as long as the monitors are needed. The function
  // returns void because ASSERT can be used in no other kind of helper; a failure ends this
  // function only.
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  ASSERT_TRUE(res && res->noutput > 0);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // The first monitor has room for one output and the others have none, so outputs[0] may be
    // written for the first alone.
    XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
    std::string name = "mon" + std::to_string(i);
    m->name = XInternAtom(d, name.c_str(), False);
    m->primary = i == 0;
    m->x = monitors[i].x;
    m->y = monitors[i].y;
    m->width = monitors[i].width;
    m->height = monitors[i].height;
    // The physical size in millimetres at 4 pixels each: 640 pixels become 160 mm.
    m->mwidth = monitors[i].width / 4;
    m->mheight = monitors[i].height / 4;
    if (i == 0) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  }
  XRRFreeScreenResources(res);
  int count = 0;
  // Reading the active monitors back waits for the server's reply, so the requests above are done
  // by then, and the count shows whether they were accepted.
  XRRMonitorInfo* now = XRRGetMonitors(d, root, True, &count);
  XRRFreeMonitors(now);
  ASSERT_EQ(count, static_cast<int>(monitors.size()));
}

// Two monitors side by side, 640 x 480 each; one window of known pixels over both.
class CaptureTwoMonitors : public ::testing::TestWithParam<AreaCase> {
 protected:
  // Runs after the members are built, so the display exists. If an ASSERT fails inside, GoogleTest
  // skips the test body.
  void SetUp() override { declare_monitors(x.display(), {{0, 0, 640, 480}, {640, 0, 640, 480}}); }
  XvfbSession x{{.width = 1280, .height = 480}};
  CaptureWindow screen{x.display(), {.x = 0, .y = 0, .width = 1280, .height = 480, .title = "Desktop"}};
};

TEST_P(CaptureTwoMonitors, ReadsAnyRectangleOfTheDesktopWithTheFastEngine) {
  AreaCase c = GetParam();
  c.area.use_duplication = c.fast;
  auto g = open(x, c.area);
  ASSERT_TRUE(g);
  auto expected = [&](int fx, int fy) -> std::optional<std::uint32_t> {
    int sx = c.area.x + fx, sy = c.area.y + fy;
    // Both lower bounds count here, as some areas start left of and above the desktop. For an area
    // at -40,-20 the frame's pixel 40,20 is the desktop's 0,0, and everything before it is black.
    if (sx >= 0 && sy >= 0 && sx < 1280 && sy < 480) return screen.pixel(sx, sy);
    return 0;  // off the desktop: black in the first frame
  };
  Frame f = grab(*g);
  EXPECT_STREQ(g->engine(), c.engine);
  EXPECT_EQ(first_mismatch(f, c.area.width, c.area.height, expected), "");
  // A change on the second monitor reaches the frame.
  CaptureWindow top(x.display(), {.x = 900, .y = 200, .width = 100, .height = 100, .pattern = solid(0x00ff00)});
  f = grab(*g);
  EXPECT_EQ(first_mismatch(f, c.area.width, c.area.height,
                           [&](int fx, int fy) -> std::optional<std::uint32_t> {
                             int sx = c.area.x + fx, sy = c.area.y + fy;
                             // The new window covers columns 900-999 and rows 200-299 of the
                             // desktop. An area at 600,100 shows it from frame pixel 300,100; the
                             // one starting at column 1200 does not reach it and must come out
                             // unchanged.
                             if (sx >= 900 && sx < 1000 && sy >= 200 && sy < 300) return 0x00ff00u;
                             return expected(fx, fy);
                           }),
            "");
  EXPECT_STREQ(g->engine(), c.engine);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, CaptureTwoMonitors,
    ::testing::Values(AreaCase{"across_both", true, {600, 100, 400, 240}, "shm"},
                      AreaCase{"whole_desktop", true, {0, 0, 1280, 480}, "shm"},
                      AreaCase{"second_monitor", true, {640, 0, 640, 480}, "shm"},
                      AreaCase{"past_the_desktop_right", true, {1200, 240, 120, 260}, "shm"},
                      AreaCase{"past_the_desktop_left_and_top", true, {-40, -20, 1000, 320}, "shm"},
                      AreaCase{"slow_across_both", false, {600, 100, 400, 240}, "getimage"},
                      AreaCase{"slow_past_the_desktop_left_and_top", false, {-40, -20, 1000, 320}, "getimage"}),
    [](const auto& info) { return info.param.name; });

TEST(CaptureFastEngine, KeepsTheImageWhileNothingChangesAndSeesAChange) {
  XvfbSession x({.width = 640, .height = 480});
  CaptureWindow w(x.display(), {.x = 0, .y = 0, .width = 640, .height = 480, .title = "Screen"});
  // The last value is use_duplication, which selects the fast engine.
  AreaTarget area{40, 30, 320, 240, true};
  auto g = open(x, area);
  ASSERT_TRUE(g);
  Frame first = grab(*g);
  Frame second = grab(*g);
  EXPECT_STREQ(g->engine(), "shm");
  // Whole frames are compared, so a second grab with nothing drawn in between must still deliver
  // the full image and not an empty or partial one.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_mismatch(second, 320, 240, [&](int fx, int fy) { return w.pixel(fx + 40, fy + 30); }), "");

  w.paint(solid(0x123456));
  Frame third = grab(*g);
  EXPECT_EQ(first_mismatch(third, 320, 240, [](int, int) { return 0x123456u; }), "");
  // And a change drawn by a window on top, outside any exposure.
  CaptureWindow small(x.display(), {.x = 100, .y = 100, .width = 50, .height = 50, .pattern = solid(0xff0000)});
  Frame fourth = grab(*g);
  // The small window covers 100-149 in both directions. Its first pixel is 60,70 in the frame; the
  // next check, at 110,120, is the first pixel past its far corner and must keep the old colour.
  EXPECT_EQ(rgb_at(fourth, 320, 100 - 40, 100 - 30), 0xff0000u);
  EXPECT_EQ(rgb_at(fourth, 320, 150 - 40, 150 - 30), 0x123456u);
  EXPECT_STREQ(g->engine(), "shm");
}

// The view is the grabber's own image, kept between grabs; `changed` says whether the engine
// knows it equals the last one.
struct ChangeCase {
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool fast;
  // True for the engine that can tell a still screen. The other one has to call every view
  // changed, so the tests compare `changed` with the negation of this flag.
  bool reports_unchanged;  // the engine knows when nothing changed
};

class CaptureFrameView : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CaptureFrameView, ReportsChangesInsideTheAreaOnly) {
  const ChangeCase& c = GetParam();
  XvfbSession x({.width = 640, .height = 480});
  CaptureWindow back(x.display(), {.x = 0, .y = 0, .width = 640, .height = 480, .title = "Screen"});
  // Covers columns 40-359 and rows 30-269 of the screen; the windows placed further down are
  // chosen against these edges.
  AreaTarget area{40, 30, 320, 240, c.fast};
  auto g = open(x, area);
  ASSERT_TRUE(g);
  capture::FrameView first = view(*g);
  // With no earlier image to equal, the first view counts as changed for both engines.
  EXPECT_TRUE(first.changed);
  capture::FrameView again = view(*g);
  EXPECT_EQ(again.changed, !c.reports_unchanged);
  EXPECT_EQ(again.data, first.data) << "one image for the grabber's life";
  EXPECT_EQ(first_mismatch(packed(again), 320, 240, [&](int fx, int fy) { return back.pixel(fx + 40, fy + 30); }),
            "");

  // Drawing elsewhere on the desktop is no change of this area.
  CaptureWindow outside(x.display(), {.x = 400, .y = 300, .width = 100, .height = 100, .pattern = solid(0xff0000)});
  EXPECT_EQ(view(*g).changed, !c.reports_unchanged);
  // Drawing that overlaps it by one pixel is.
  CaptureWindow corner(x.display(), {.x = 359, .y = 269, .width = 50, .height = 50, .pattern = solid(0x00ff00)});
  capture::FrameView v = view(*g);
  EXPECT_TRUE(v.changed);
  // The window starts at 359,269, the last pixel of the area, which is 319,239 in the frame. Its
  // left neighbour, checked next, must still show the background.
  EXPECT_EQ(rgb_at(packed(v), 320, 319, 239), 0x00ff00u);
  EXPECT_EQ(rgb_at(packed(v), 320, 318, 239), back.pixel(358, 269));
  // The change was reported once by the view before; with nothing drawn since, it must not be
  // reported again.
  EXPECT_EQ(view(*g).changed, !c.reports_unchanged);
}

INSTANTIATE_TEST_SUITE_P(Engines, CaptureFrameView,
                         ::testing::Values(ChangeCase{"fast", true, true}, ChangeCase{"slow", false, false}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Window grabs

struct WindowCase {
  friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::uint32_t width, height;  // the recording's frame size, against a 300 x 200 window
};

class CaptureCoveredWindow : public ::testing::TestWithParam<WindowCase> {};

// The cover is created later and so lies on top. Read from the screen, the target would be red
// from its own pixel 50,40 on; the expected pattern proves that the window's own content is read.
TEST_P(CaptureCoveredWindow, RecordsItsOwnContentCutOrPadded) {
  const WindowCase& c = GetParam();
  XvfbSession x({.width = 640, .height = 480});
  CaptureWindow target(x.display(), {.x = 50, .y = 60, .width = 300, .height = 200, .title = "Target"});
  CaptureWindow cover(x.display(), {.x = 100, .y = 100, .width = 300, .height = 300, .pattern = solid(0xff0000)});
  auto g = open(x, WindowTarget{target.id(), c.width, c.height});
  ASSERT_TRUE(g);
  Frame f = grab(*g);
  EXPECT_STREQ(g->engine(), "composite");
  EXPECT_EQ(first_mismatch(f, c.width, c.height,
                           [&](int fx, int fy) -> std::optional<std::uint32_t> {
                             // Against the 300 x 200 window, the 320 x 240 frame has columns
                             // 300-319 and rows 200-239 left over, expected black, while the 200 x
                             // 100 frame takes the top left part.
                             if (fx < 300 && fy < 200) return target.pixel(fx, fy);
                             return 0;  // a window smaller than the frame leaves the rest
                           }),
            "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureCoveredWindow,
                         ::testing::Values(WindowCase{"same", 300, 200}, WindowCase{"larger_frame", 320, 240},
                                           WindowCase{"smaller_frame", 200, 100}),
                         [](const auto& info) { return info.param.name; });

TEST(CaptureWindowGrab, EndsWithWindowClosedOnceTheWindowIsGone) {
  XvfbSession x({.width = 640, .height = 480});
  CaptureWindow target(x.display(), {.x = 10, .y = 10, .width = 200, .height = 200, .title = "Target"});
  auto g = open(x, WindowTarget{target.id(), 200, 200});
  ASSERT_TRUE(g);
  // One good grab first, so that the error below comes from the window's end and not from a
  // grabber that never worked.
  grab(*g);
  // Kept before the window is destroyed, to try opening the same id again afterwards.
  std::uint64_t id = target.id();
  target.destroy();
  Frame f;
  // Uses grab_into and not grab, which would record the expected error as a test failure. The
  // second opening below calls open_grabber_on directly for the same reason.
  auto r = grab_into(*g, f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WINDOW_CLOSED");

  auto again = capture::open_grabber_on(x.display_name().c_str(), WindowTarget{id, 200, 200}, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "WINDOW_CLOSED");
}

// ---------------------------------------------------------------------------------------------
// Cursor

capture::CursorImage current_cursor(Display* d) {
  // Stays without pixels when the server gives no cursor image, so callers check argb before they
  // rely on it.
  capture::CursorImage c;
  XFixesCursorImage* img = XFixesGetCursorImage(d);
  if (!img) return c;
  c.width = img->width;
  c.height = img->height;
  c.hot_x = img->xhot;
  c.hot_y = img->yhot;
  // XFixes stores each 32-bit ARGB pixel in an unsigned long, which may be 64 bits wide, so the
  // pixels are narrowed one by one and cannot be copied as a block.
  for (int i = 0; i < img->width * img->height; ++i) c.argb.push_back(static_cast<std::uint32_t>(img->pixels[i]));
  XFree(img);
  return c;
}

TEST(CaptureCursor, IsPaintedAtTheHotSpotOffsetAndFollowsAMovedWindow) {
  XvfbSession x({.width = 640, .height = 480});
  Display* d = x.display();
  CaptureWindow w(d, {.x = 0, .y = 0, .width = 640, .height = 480, .title = "Screen"});
  capture::CursorImage cursor = current_cursor(d);
  ASSERT_FALSE(cursor.argb.empty()) << "Xvfb's cursor through XFixes";
  AreaTarget area{100, 80, 200, 160, true};
  // Two grabbers on the same area, differing in the cursor alone. Painting the cursor onto the
  // plain frame with paint_cursor must give the other frame, so the test checks where and with
  // which image it is painted, not the blending itself.
  auto with = open(x, area, true);
  auto without = open(x, area, false);
  ASSERT_TRUE(with && without);

  struct Case {
    int px, py;
    // Empty where the cursor's shape decides whether any of it reaches into the area; the
    // comparison with the expected frame still applies there.
    std::optional<bool> visible;
  };
  // Inside, at the left edge, 33 to the left (nothing), past the bottom-right corner.
  for (Case c : {Case{150, 120, true}, Case{100 + 2, 130, true}, Case{100 - 33, 130, false},
                 Case{300 + 5, 240 + 5, std::nullopt}}) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, c.px, c.py);
    XSync(d, False);
    Frame plain = grab(*without), painted = grab(*with);
    Frame expected = plain;
    // The pointer is given relative to the area: 150,120 on the screen becomes 50,40. It may be
    // negative or past the frame, as -33 is for the third case.
    capture::paint_cursor(expected.data(), area.width, area.height, c.px - area.x, c.py - area.y, cursor);
    EXPECT_EQ(painted, expected) << c.px << "," << c.py;
    if (c.visible) {
      EXPECT_EQ(painted != plain, *c.visible) << c.px << "," << c.py;
    }
  }

  // A window recording paints the cursor relative to the window's current place.
  CaptureWindow target(d, {.x = 200, .y = 200, .width = 200, .height = 200, .pattern = solid(0x808080)});
  auto wg = open(x, WindowTarget{target.id(), 200, 200}, true);
  ASSERT_TRUE(wg);
  // Moved after the grabber was opened, so a position remembered from then would be wrong. With
  // the window now at 300,250, the pointer at 310,260 belongs at 10,10 in the frame.
  XMoveWindow(d, target.id(), 300, 250);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 310, 260);
  XSync(d, False);
  Frame f = grab(*wg);
  Frame expected(200 * 200 * 4);
  for (std::size_t i = 0; i < expected.size(); i += 4) expected[i] = expected[i + 1] = expected[i + 2] = 0x80;
  capture::paint_cursor(expected.data(), 200, 200, 10, 10, cursor);
  // Taken over from the expected frame so that == compares the colours alone.
  for (std::size_t i = 3; i < f.size(); i += 4) f[i] = expected[i];  // the unused byte
  EXPECT_EQ(f, expected);
}

class CaptureCursorTrail : public ::testing::TestWithParam<ChangeCase> {};

// The cursor is painted into the kept image and taken back out before the next grab, also where
// the box reaches past the screen's edge (pixels that are never read again).
TEST_P(CaptureCursorTrail, MovingTheCursorOverAStillScreenLeavesNoTrail) {
  const ChangeCase& c = GetParam();
  XvfbSession x({.width = 640, .height = 480});
  Display* d = x.display();
  CaptureWindow back(d, {.x = 0, .y = 0, .width = 640, .height = 480, .title = "Screen"});
  // The screen ends at frame column 120 and row 80. Pixels beyond are not refreshed by a grab, so
  // a cursor left there would stay in the image for good.
  AreaTarget area{520, 400, 160, 100, c.fast};  // 40 columns and 20 rows past the edge
  auto with = open(x, area, true);
  auto without = open(x, area, false);
  ASSERT_TRUE(with && without);
  capture::CursorImage cursor = current_cursor(d);
  ASSERT_FALSE(cursor.argb.empty());

  struct Step {
    int px, py;
    // Whether the pointer differs from the step before, which the fast engine must report as a
    // change.
    bool moved;
  };
  // Half past the edge, inside, out of reach, then still.
  const Step steps[] = {{630, 470, true}, {560, 420, true}, {100, 100, true}, {100, 100, false}, {600, 450, true},
                        {600, 450, false}};
  bool first = true;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.px) + "," + std::to_string(s.py));
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, s.px, s.py);
    XSync(d, False);
    // Computed anew at each step from the grabber without a cursor, so remains of an earlier
    // cursor position show up as a difference.
    Frame expected = packed(view(*without));
    capture::paint_cursor(expected.data(), area.width, area.height, s.px - area.x, s.py - area.y, cursor);
    capture::FrameView v = view(*with);
    EXPECT_EQ(packed(v), expected);
    // Moving to 100,100 counts as a change although the cursor is then outside the area, because
    // taking the old one out alters the image. Staying there is none for the fast engine.
    EXPECT_EQ(v.changed, first || s.moved || !c.reports_unchanged);
    first = false;
  }

  // A new cursor shape over the same place is a change too.
  Cursor cross = XCreateFontCursor(d, XC_crosshair);
  XDefineCursor(d, back.id(), cross);
  XSync(d, False);
  // Waits until the server reports the new shape; otherwise the old cursor could be painted into
  // the expected frame.
  ASSERT_TRUE(wait_until([&] { return current_cursor(d).argb != cursor.argb; }, 5s));
  capture::CursorImage shape = current_cursor(d);
  Frame expected = packed(view(*without));
  // The pointer still stands at 600,450, where the last step left it.
  capture::paint_cursor(expected.data(), area.width, area.height, 600 - area.x, 450 - area.y, shape);
  capture::FrameView v = view(*with);
  EXPECT_TRUE(v.changed);
  EXPECT_EQ(packed(v), expected);
  XFreeCursor(d, cross);
}

INSTANTIATE_TEST_SUITE_P(Engines, CaptureCursorTrail,
                         ::testing::Values(ChangeCase{"fast", true, true}, ChangeCase{"slow", false, false}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Exclusion

struct ExclusionCase {
  friend void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool fast;
  bool window_manager;
};

class CaptureExclusion : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(CaptureExclusion, LeavesOutMarkedWindows) {
  const ExclusionCase& c = GetParam();
  XvfbSession x({.width = 640, .height = 480, .window_manager = c.window_manager});
  Display* d = x.display();
  // The root's background as a desktop would publish it.
  Window root = DefaultRootWindow(d);
  Pixmap bg = XCreatePixmap(d, root, 16, 16, static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
  GC gc = XCreateGC(d, bg, 0, nullptr);
  XSetForeground(d, gc, 0x00ff00);
  XFillRectangle(d, bg, gc, 0, 0, 16, 16);
  XFreeGC(d, gc);
  // Format 32 data is passed to Xlib as an array of long, and a Pixmap is an unsigned long, so its
  // address can be given directly.
  XChangeProperty(d, root, XInternAtom(d, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&bg), 1);
  XSync(d, False);

  CaptureWindow coloured(d, {.x = 100, .y = 100, .width = 300, .height = 300, .pattern = gradient()});
  CaptureWindow marked(d, {.x = 150, .y = 150, .width = 100, .height = 100, .pattern = solid(0x0000ff)});
  capture::exclude_from_capture(d, marked.id());
  // The places are asked for and not assumed, since a window manager may put a client elsewhere
  // than where it was created.
  auto marked_place = x.geometry(marked.id());
  ASSERT_TRUE(marked_place);
  auto coloured_place = x.geometry(coloured.id());
  ASSERT_TRUE(coloured_place);

  // Covers rows 420-479, the other area rows 0-419, so the two split the screen and the marked
  // window belongs to the second.
  AreaTarget away{0, 420, 640, 60, c.fast};  // nothing marked in it
  AreaTarget over{0, 0, 640, 420, c.fast};
  auto g_away = open(x, away);
  auto g_over = open(x, over);
  ASSERT_TRUE(g_away && g_over);
  Frame f = grab(*g_over);
  EXPECT_STREQ(g_over->engine(), c.fast ? "shm" : "getimage");
  // Under the marked client: the coloured window's content, never blue.
  for (int y = 0; y < 100; y += 9)
    for (int xx = 0; xx < 100; xx += 9) {
      // Every ninth pixel is tested, 12 x 12 in all. The pattern is counted from the coloured
      // window's own corner: without a window manager the offset 9,9 is 159,159 on the screen and
      // pixel 59,59 of the pattern.
      int sx = marked_place->x + xx, sy = marked_place->y + y;
      ASSERT_EQ(rgb_at(f, 640, sx, sy), coloured.pixel(sx - coloured_place->x, sy - coloured_place->y))
          << sx << "," << sy;
    }
  // Moved over the bare root: its background, green.
  XMoveWindow(d, marked.id(), 450, 20);
  XSync(d, False);
  // Under a window manager the move is a request that is carried out later, so the test waits and
  // then reads the final place again.
  ASSERT_TRUE(wait_until([&] { return x.geometry(marked.id())->x >= 450; }, 5s));
  marked_place = x.geometry(marked.id());
  f = grab(*g_over);
  for (int y = 0; y < 100; y += 9)
    for (int xx = 0; xx < 100; xx += 9) ASSERT_EQ(rgb_at(f, 640, marked_place->x + xx, marked_place->y + y), 0x00ff00u);
  // Where nothing marked overlaps, the frame is what the screen shows.
  Frame screen = screen_pixels(d, away);
  // The grab must agree with a direct read of the screen, so a marked window elsewhere has no
  // effect on an area it does not touch.
  EXPECT_EQ(first_mismatch(grab(*g_away), 640, 60, [&](int fx, int fy) { return rgb_at(screen, 640, fx, fy); }), "");
  // Freed last, because the root's property names this pixmap for as long as the grabbers may read
  // the background.
  XFreePixmap(d, bg);
}

INSTANTIATE_TEST_SUITE_P(Engines, CaptureExclusion,
                         ::testing::Values(ExclusionCase{"fast", true, false}, ExclusionCase{"slow", false, false},
                                           ExclusionCase{"fast_openbox", true, true}),
                         [](const auto& info) { return info.param.name; });

// A background set on the root itself (xsetroot, bare window managers) and published nowhere:
// under a marked window the frame shows what the screen shows around it, never black.
struct PlainRootCase {
  friend void PrintTo(const PlainRootCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool fast;
  // The arguments after the program's name, put together with it in the test.
  std::vector<std::string> xsetroot;
};

class CapturePlainRoot : public ::testing::TestWithParam<PlainRootCase> {};

TEST_P(CapturePlainRoot, RebuildsTheRootsOwnBackgroundUnderMarkedWindows) {
  const PlainRootCase& c = GetParam();
  XvfbSession x({.width = 640, .height = 480});
  Display* d = x.display();
  std::vector<std::string> setroot{"xsetroot"};
  setroot.insert(setroot.end(), c.xsetroot.begin(), c.xsetroot.end());
  ASSERT_EQ(x.run(setroot), 0);
  // Spans columns 300-499 and rows 100-299. The marked window, at columns 150-399, lies over the
  // bare root up to column 299 and over this window from there on.
  CaptureWindow side(d, {.x = 300, .y = 100, .width = 200, .height = 200, .title = "Side", .pattern = solid(0xc08040)});
  // Half over the bare root, half over the other window.
  CaptureWindow marked(
      d, {.x = 150, .y = 150, .width = 250, .height = 120, .title = "Marked", .pattern = solid(0x0000ff)});
  capture::exclude_from_capture(d, marked.id());
  const AreaTarget area{0, 0, 640, 480, c.fast};
  // Read before the grabber is opened and compared at the end, to show that opening and grabbing
  // left the visible screen alone.
  const Frame before = screen_pixels(d, area);

  auto g = open(x, area);
  ASSERT_TRUE(g);
  // Grabbed while the marked window is still mapped. The reference is read after it has been
  // unmapped, so the order of these steps must stay.
  Frame f = grab(*g);
  // What the screen shows without the marked window (the server repaints the exposure itself).
  XUnmapWindow(d, marked.id());
  XSync(d, False);
  const Frame without = screen_pixels(d, area);
  // The marked window's rectangle: 150 + 250 = 400 and 150 + 120 = 270 are the first column and
  // row past it.
  auto outside_marked = [](int fx, int fy) { return fx < 150 || fx >= 400 || fy < 150 || fy >= 270; };
  EXPECT_EQ(first_mismatch(f, 640, 480, [&](int fx, int fy) { return rgb_at(without, 640, fx, fy); }), "");
  // Needed besides the comparison above, which would also pass if the frame and the screen were
  // both black here.
  EXPECT_NE(rgb_at(f, 640, 160, 160), 0u) << "black under the marked window";
  // Nothing of the screen changed while the grabber read the root's background, and no window
  // list shows what it used for that.
  EXPECT_EQ(first_mismatch(before, 640, 480,
                           [&](int fx, int fy) -> std::optional<std::uint32_t> {
                             // Under the marked window the two reads differ by design, one taken
                             // with it and one without, so those pixels are left out.
                             if (!outside_marked(fx, fy)) return std::nullopt;
                             return rgb_at(without, 640, fx, fy);
                           }),
            "");
  EXPECT_EQ(titles(capture::list_windows(d)), std::vector<std::string>{"Side"});

  // A new background, which the root announces to no one, reaches the next frames.
  marked.map();
  XSync(d, False);
  ASSERT_EQ(x.run({"xsetroot", "-solid", "#204060"}), 0);
  // The same grabber as before, so a background it kept from the first grab would show here as the
  // old colour.
  f = grab(*g);
  // The three pixels are the root under the marked window, the other window under the marked one,
  // and the bare root outside both. The middle one must keep its colour.
  EXPECT_EQ(rgb_at(f, 640, 160, 160), 0x204060u);
  EXPECT_EQ(rgb_at(f, 640, 350, 200), 0xc08040u);
  EXPECT_EQ(rgb_at(f, 640, 100, 100), 0x204060u);
}

// The tiled background also shows whether the pattern is laid out from the right origin, which a
// solid colour cannot reveal.
INSTANTIATE_TEST_SUITE_P(
    Backgrounds, CapturePlainRoot,
    ::testing::Values(PlainRootCase{"fast_solid", true, {"-solid", "#3a6ea5"}},
                      PlainRootCase{"slow_solid", false, {"-solid", "#3a6ea5"}},
                      PlainRootCase{"fast_tile", true, {"-mod", "16", "16", "-fg", "#c03020", "-bg", "#3a6ea5"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrino::test
