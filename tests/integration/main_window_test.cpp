// The real binary on a private Xvfb: start-up, placement, single instance, hotkeys, closing.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "support/page_script.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be read gives a null value, so a caller can poll before the first save and
// has to test is_object() before looking up keys. Text that is not valid JSON throws from parse.
nlohmann::json saved_config(const AppHarness& app) {
  auto text = read_text_file(app.config_file());
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

// Covers a start with no saved configuration at scale 1. The page's "ready" command is awaited
// before the geometry is read, and the last check makes sure the program outlives its start-up.
TEST(MainWindow, StartsWithThePageAndPlacesTheWindowAtTheDefaultPosition) {
  XvfbSession x;
  AppHarness app(x);
  auto proc = app.launch();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  EXPECT_TRUE(app.wait_for_log("command ready")) << app.log();
  auto g = x.geometry(win);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->x, 160);
  EXPECT_EQ(g->y, 110);
  EXPECT_EQ(g->width, 520);
  EXPECT_EQ(g->height, 705);
  // Nothing is saved at start-up.
  EXPECT_FALSE(std::filesystem::exists(app.config_file()));
  EXPECT_TRUE(proc->running());
}

// openbox stopped right after it has taken over the screen: the program's map and move requests
// wait for it, as on a busy desktop where the manager frames a new window late.
class StalledWindowManager {
 public:
  // The manager starts in the initialiser list with the session's environment, which puts it on
  // the private display. The body then waits until it is really managing windows before freezing
  // it, because a manager stopped too early would not yet own the map requests.
  explicit StalledWindowManager(XvfbSession& x) : wm_({"openbox", "--sm-disable"}, x.env()) {
    // Ready once it frames a window of ours: only then does it answer map requests.
    Display* d = x.display();
    const Window root = DefaultRootWindow(d);
    // A throw-away window used as a probe. It starts as a direct child of the root, and a manager
    // that frames it moves it into a window of its own, so a changed parent is the sign of
    // readiness.
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(d, probe);
    XFlush(d);
    ready_ = wait_until(
        [&] {
          Window r = 0, parent = 0, *kids = nullptr;
          unsigned int n = 0;
          if (!XQueryTree(d, probe, &r, &parent, &kids, &n)) return false;
          // XQueryTree allocates the list of children and leaves the pointer null when there are
          // none. The list is freed on each poll, though only the parent is of interest.
          if (kids) XFree(kids);
          return parent != root;
        },
        10s);
    // The probe goes while the manager still runs, and XSync waits until the server has handled
    // the request, so the test's only windows afterwards are the program's.
    XDestroyWindow(d, probe);
    XSync(d, False);
    // SIGSTOP cannot be caught or ignored. The frozen manager keeps its connection and its claim
    // on map requests, so these queue up instead of being carried out by the server. If the probe
    // was never framed, nothing is stopped and ready() reports false.
    if (ready_) ::kill(wm_.pid(), SIGSTOP);
  }
  // This body runs before wm_ is destroyed. A stopped process leaves an ordinary termination
  // signal pending, so it has to be continued before anything can end it in the normal way.
  ~StalledWindowManager() { resume(); }
  // A copy going out of scope would resume a manager that the other object still wants frozen.
  StalledWindowManager(const StalledWindowManager&) = delete;
  StalledWindowManager& operator=(const StalledWindowManager&) = delete;

  bool ready() const { return ready_; }
  // Continuing a process that already runs has no effect on it, so the test may call this and the
  // destructor may repeat it.
  void resume() { ::kill(wm_.pid(), SIGCONT); }

 private:
  ChildProcess wm_;
  bool ready_ = false;
};

// With running, the session starts the manager itself; with late, StalledWindowManager starts and
// freezes it before the program is launched.
enum class Wm { none, running, late };

struct PlacementCase {
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages;
  // without it the struct would be shown as raw bytes.
  friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  int screen_w, screen_h;
  const char* xresources;
  // Written as the configuration file before launch; an empty text writes no file at all.
  const char* config;
  WindowGeometry expected;
  Wm wm = Wm::none;
  std::map<std::string, std::string> env{};
};

// Serves as a comparison key as well as a message, so it must keep the format of the program's own
// "placed" line, such as "160,110 780x1058". A missing window gives a text that equals no expected
// geometry. Whether the window is viewable is not part of the key.
std::string describe(const std::optional<WindowGeometry>& g) {
  if (!g) return "no window";
  return std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
         std::to_string(g->height);
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Checks two separate things: the geometry the program says it asked for, and the geometry the
// window ends up with. In the late cases the first is settled while the manager is still frozen.
TEST_P(Placement, FitsTheMonitor) {
  const auto& c = GetParam();
  XvfbSession x({.width = c.screen_w, .height = c.screen_h, .window_manager = c.wm == Wm::running,
                 .xresources = c.xresources});
  // Declared after the session and before the program's harness. Destruction runs in reverse, so
  // the manager is released after the harness has gone and while its display still exists.
  std::optional<StalledWindowManager> late;
  if (c.wm == Wm::late) {
    late.emplace(x);
    ASSERT_TRUE(late->ready()) << "openbox did not take over the screen";
  }
  AppHarness app(x, c.env);
  if (*c.config) app.write_config(c.config);
  auto proc = app.launch();
  // The window is created first and placed afterwards: the program says where it asked for.
  ASSERT_TRUE(app.wait_for_log("tavrino: placed ")) << app.log();
  // Resuming only after the "placed" line forces the order under test. It also has to come before
  // the wait for the window, since a frozen manager maps nothing.
  if (late) late->resume();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  const std::string want = describe(c.expected);
  // The newline closes the match: without it "520x705" would also be found at the start of a
  // longer number such as "520x7050".
  EXPECT_NE(app.log().find("tavrino: placed " + want + "\n"), std::string::npos) << app.log();
  // A window manager applies the request in its own time: wait for the window to get there.
  std::optional<WindowGeometry> g;
  EXPECT_TRUE(wait_until(
      [&] {
        g = x.geometry(win);
        return describe(g) == want;
      },
      10s))
      << "window at " << describe(g) << ", expected " << want;
}

// Sizes are 520 x 705 times Xft.dpi / 96. At 144 dpi that is 780 x 1057.5, rounded to 1058. Saved
// positions are kept as physical pixels, so 1000,500 stays 1000,500 at scale 2, while the saved
// size of 640 x 480 is not used in any case.
INSTANTIATE_TEST_SUITE_P(
    Monitors, Placement,
    ::testing::Values(PlacementCase{"Qhd150", 2560, 1440, "Xft.dpi: 144\n", "", {160, 110, 780, 1058}},
                      // 768 - 72 = 696 high; y limited to 768 - 696 - 48 = 24.
                      PlacementCase{"Small100", 1366, 768, "", "", {160, 24, 520, 696}},
                      // Saved far off-screen: back onto the first monitor, 12 px from its edges.
                      PlacementCase{"OffScreen", 1920, 1080, "",
                                    R"({"window_bounds": {"x": 5000, "y": -3000, "width": 640, "height": 480}})",
                                    {1920 - 520 - 12, 12, 520, 705}},
                      // Under a window manager the window is placed where it was asked to be, not
                      // from the frame the manager has not drawn yet.
                      PlacementCase{"DefaultUnderWm", 1920, 1080, "", "", {160, 110, 520, 705}, Wm::running},
                      PlacementCase{"DefaultBeforeTheWmFramesIt", 1920, 1080, "", "", {160, 110, 520, 705}, Wm::late},
                      PlacementCase{"SavedUnderWm", 1920, 1080, "",
                                    R"({"window_bounds": {"x": 700, "y": 300, "width": 640, "height": 480}})",
                                    {700, 300, 520, 705}, Wm::running},
                      PlacementCase{"SavedBeforeTheWmFramesIt", 1920, 1080, "",
                                    R"({"window_bounds": {"x": 700, "y": 300, "width": 640, "height": 480}})",
                                    {700, 300, 520, 705}, Wm::late},
                      // HiDPI desktop: Xft.dpi already carries GDK's scale of 2; sizes are
                      // physical, twice the design size, and GTK gets them in its own units.
                      PlacementCase{"HiDpi200", 3840, 2160, "Xft.dpi: 192\n", "", {160, 110, 1040, 1410}, Wm::none,
                                    {{"GDK_SCALE", "2"}}},
                      PlacementCase{"HiDpi200UnderWm", 3840, 2160, "Xft.dpi: 192\n",
                                    R"({"window_bounds": {"x": 1000, "y": 500, "width": 640, "height": 480}})",
                                    {1000, 500, 1040, 1410}, Wm::running, {{"GDK_SCALE", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// However the desktop gives its scale (GDK_SCALE, Xft.dpi or both), it is counted once: the
// pages lay out in design pixels (CSS widths 520 and 600) and every window is the design size
// times the scale in physical pixels. The overlays keep their physical size at every scale.
struct ScaleCase {
  friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* xresources;
  const char* gdk_scale;  // "" leaves GDK_SCALE unset
  // The one factor expected from both settings together: 192 dpi with GDK_SCALE 2 means 2, not 4.
  double scale;
};

class DesktopScale : public ::testing::TestWithParam<ScaleCase> {};

// A mapped top-level window by its title (no window manager: the children of the root).
std::optional<WindowGeometry> viewable_named(XvfbSession& x, const std::string& title) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  std::optional<WindowGeometry> found;
  if (!XQueryTree(x.display(), DefaultRootWindow(x.display()), &root, &parent, &kids, &n)) return found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    // XFetchName reads the window's title and allocates the text, which is freed below for each
    // window that has one. Windows without a title are passed over.
    if (XFetchName(x.display(), kids[i], &name) && name) {
      // A window with the right title that is not on screen does not end the search, so a hidden
      // one cannot hide a visible one of the same name.
      if (title == name)
        if (auto g = x.geometry(kids[i]); g && g->viewable) found = g;
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// Compares window sizes from the X server in physical pixels with page widths from WebKit's
// inspector in CSS pixels. Agreement on both sides shows that the scale was applied once, for the
// main window and the teleprompter; the floating bar must stay unscaled.
TEST_P(DesktopScale, PagesLayOutInDesignPixelsAndWindowsAreScaledOnce) {
  const auto& c = GetParam();
  XvfbSession x({.width = 3840, .height = 2160, .xresources = c.xresources});
  PulseSession pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  const int port = free_tcp_port();
  ASSERT_NE(port, 0);
  auto env = pulse.env();
  // WebKitGTK reads this variable at start-up and serves its inspector on that port, through which
  // css_width runs scripts in the pages. It must be in the environment before launch.
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  if (*c.gdk_scale) env["GDK_SCALE"] = c.gdk_scale;
  AppHarness app(x, env);
  const auto out = app.home() / "out";
  // A zero countdown lets the hotkey start recording at once. The teleprompter's x of 1900 lies
  // right of the main window even at scale 2, where that one ends at 160 + 1040 = 1200.
  app.write_config(nlohmann::json{{"output_dir", out.string()},
                                  {"language", "en"},
                                  {"countdown_seconds", 0},
                                  {"minimize_to_tray_on_record", false},
                                  {"record_system_audio", false},
                                  {"open_editor_after_stop", false},
                                  {"teleprompter_enabled", true},
                                  {"teleprompter_text", "Good morning everyone."},
                                  {"teleprompter_bounds", {{"x", 1900}, {"y", 80}, {"width", 600}, {"height", 240}}}}
                       .dump());
  auto proc = app.launch();
  const auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  ASSERT_TRUE(app.wait_for_log("command ready")) << app.log();
  // lround takes halves away from zero, so 705 at scale 1.5 is 1057.5 and becomes 1058, the same
  // rounding the placement cases expect.
  auto scaled = [&](int design) { return static_cast<int>(std::lround(design * c.scale)); };
  // The script gives an empty text until the document has loaded, so no width is taken from a
  // half-built page. No answer at all also becomes an empty text, which fails the comparison with
  // a number.
  auto css_width = [&](const std::string& url) {
    return run_in_page(port, app.home(), "1", "document.readyState === 'complete' ? String(window.innerWidth) : ''",
                       40s, url)
        .value_or("");
  };

  std::optional<WindowGeometry> g;
  EXPECT_TRUE(wait_until(
      [&] {
        g = x.geometry(win);
        return g && g->width == scaled(520) && g->height == scaled(705);
      },
      10s))
      << describe(g);
  // At scale 2 the window is 1040 physical pixels wide and the page must still see 520; a scale
  // counted twice inside the page would leave it 260.
  EXPECT_EQ(css_width(""), "520");

  // The teleprompter: a bar 42 high over a canvas 240 high, both 600 wide, 6 apart.
  ASSERT_TRUE(app.wait_for_log("teleprompter shown")) << app.log();
  std::vector<WindowGeometry> tp;
  EXPECT_TRUE(wait_until(
      [&] {
        tp.clear();
        for (auto w : x.viewable_windows("TavrinoTeleprompterClass"))
          if (auto t = x.geometry(w)) tp.push_back(*t);
        // The two windows share a class and come in no promised order. Sorting by height puts the
        // bar first and the canvas second, which the index checks below rely on. At scale 1.5 the
        // canvas must start 63 + 9 = 72 pixels below the bar's top.
        std::sort(tp.begin(), tp.end(), [](const auto& a, const auto& b) { return a.height < b.height; });
        return tp.size() == 2 && tp[0].width == scaled(600) && tp[0].height == scaled(42) &&
               tp[1].width == scaled(600) && tp[1].height == scaled(240) &&
               tp[1].y == tp[0].y + scaled(42) + scaled(6);
      },
      10s))
      << (tp.size() == 2 ? describe(tp[0]) + " / " + describe(tp[1]) : std::to_string(tp.size()) + " windows");
  EXPECT_EQ(css_width("tavrino-tpbar://localhost/"), "600");
  EXPECT_EQ(css_width("tavrino-tpcanv://localhost/"), "600");

  // The floating bar of a recording: its picture's own size, 392 × 44 physical pixels.
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app.wait_for_log("floating bar 392x44 at ")) << app.log();
  std::smatch at;
  // The match results point into this string, so it has to be a named copy that outlives them.
  const std::string log = app.log();
  ASSERT_TRUE(std::regex_search(log, at, std::regex("floating bar 392x44 at (-?[0-9]+),(-?[0-9]+)"))) << log;
  // The position is taken from the log, not fixed here, and put in describe's format. The test
  // thus checks that the bar is where the program says, whatever place it chose.
  const std::string want = at[1].str() + "," + at[2].str() + " 392x44";
  std::optional<WindowGeometry> bar;
  EXPECT_TRUE(wait_until(
      [&] {
        bar = viewable_named(x, "Tavrino Floating Bar");
        return describe(bar) == want;
      },
      10s))
      << describe(bar) << ", expected " << want;
  // The same hotkey stops the recording. The wait for the "Saved" status lets the file be finished
  // before the window is told to close.
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  EXPECT_TRUE(app.wait_for_log("tavrino: status Saved: ", 30s)) << app.log();
  app.send_close(win);
  EXPECT_TRUE(proc->wait_exit(20s)) << app.log();
}

// The expected scale is Xft.dpi / 96 where that is set, else GDK_SCALE: 144 / 96 = 1.5, and 192 /
// 96 = 2.
INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopScale,
    ::testing::Values(ScaleCase{"Plain", "", "", 1}, ScaleCase{"GdkScale2AndXftDpi192", "Xft.dpi: 192\n", "2", 2},
                      ScaleCase{"GdkScale2Alone", "", "2", 2}, ScaleCase{"XftDpi192Alone", "Xft.dpi: 192\n", "", 2},
                      ScaleCase{"XftDpi144Alone", "Xft.dpi: 144\n", "", 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, SecondInstanceRestoresTheFirstAndExits) {
  // Minimising is a request to a window manager, so this test needs one running.
  XvfbSession x({.window_manager = true});
  AppHarness app(x);
  auto first = app.launch();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  ASSERT_EQ(x.run({"xdotool", "windowminimize", "--sync", std::to_string(win)}), 0);
  ASSERT_TRUE(wait_until([&] { return !x.geometry(win)->viewable; }, 10s));

  // A log of its own keeps the second process's output apart, so the search for "command" below
  // sees nothing of the first.
  auto second = app.launch("second.log");
  auto rc = second->wait_exit(15s);
  ASSERT_TRUE(rc) << "the second instance kept running";
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(wait_until([&] { return x.geometry(win)->viewable; }, 10s)) << "first window not restored";
  EXPECT_EQ(x.find_windows("TavrinoMainWindowClass").size(), 1u);
  EXPECT_EQ(app.log("second.log").find("command"), std::string::npos);  // the second showed no page
  EXPECT_TRUE(first->running());
}

TEST(MainWindow, HotkeysCountDownThenStartAndReachTheirCommands) {
  XvfbSession x;
  AppHarness app(x);
  app.write_config(R"({"countdown_seconds": 3})");
  auto proc = app.launch();
  ASSERT_NE(app.wait_for_main_window(), 0u) << app.log();
  ASSERT_TRUE(app.wait_for_log("command ready"));

  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app.wait_for_log("countdown 3 at 960,540", 5s)) << app.log();
  // A second press during the countdown cancels it; the next one counts down from the top.
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app.wait_for_log("status Countdown cancelled: nothing was recorded.", 5s)) << app.log();
  // Later searches start from this offset, which keeps the numbers of the cancelled countdown out
  // of the order check.
  const std::size_t cancelled = app.log().find("status Countdown cancelled");
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app.wait_for_log("tavrino: recording ", 8s)) << app.log();
  const std::string log = app.log();
  // A line that is missing gives npos, the largest value, so one of the comparisons below fails.
  // The recording line is searched from the top of the log on purpose: a recording begun before
  // the cancellation would then break the first comparison.
  auto p3 = log.find("countdown 3", cancelled), p2 = log.find("countdown 2", cancelled),
       p1 = log.find("countdown 1", cancelled), ps = log.find("tavrino: recording ");
  EXPECT_LT(cancelled, ps);
  EXPECT_LT(p3, p2);
  EXPECT_LT(p2, p1);
  EXPECT_LT(p1, ps);
  EXPECT_EQ(log.find("tavrino: recording ", ps + 1), std::string::npos);
  EXPECT_EQ(log.find("countdown 3", p3 + 1), std::string::npos);

  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F8"}), 0);
  EXPECT_TRUE(app.wait_for_log("command pause_resume", 5s)) << app.log();
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F10"}), 0);
  EXPECT_TRUE(app.wait_for_log("command pick_region", 5s)) << app.log();
  // Without Ctrl+Shift the key is not ours.
  ASSERT_EQ(x.run({"xdotool", "key", "F10"}), 0);
  // The absence of a line cannot be waited for, so the program gets a moment to react wrongly
  // before the log is read.
  std::this_thread::sleep_for(300ms);
  auto all = app.log();
  EXPECT_EQ(all.find("command pick_region", all.find("command pick_region") + 1), std::string::npos);
}

TEST(MainWindow, CloseSavesThePositionAndEnds) {
  XvfbSession x;
  AppHarness app(x);
  auto proc = app.launch();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u);
  ASSERT_TRUE(app.wait_for_log("command ready"));
  app.send_close(win);
  auto rc = proc->wait_exit(15s);
  ASSERT_TRUE(rc) << app.log();
  EXPECT_EQ(*rc, 0);
  // Read only after the process has ended, when nothing can still be writing the file. The
  // comparison of JSON objects below does not depend on the order of the keys.
  auto cfg = saved_config(app);
  ASSERT_TRUE(cfg.is_object());
  EXPECT_EQ(cfg["window_bounds"], nlohmann::json::parse(R"({"x":160,"y":110,"width":520,"height":705})"));
}

TEST(MainWindow, StartupWorkerStoresTheCountry) {
  // The country comes in lower case with spaces around it, and the stored value must be "VN", so
  // both trimming and upper-casing are covered.
  auto server = TestHttpsServer::start({{"/", {200, R"({"ip":"127.0.0.1","country":" vn "})", {}}}});
  ASSERT_TRUE(server) << server.error();
  XvfbSession x;
  AppHarness app(x);
  app.env["TAVRINO_TEST_COUNTRY_URL"] = (*server)->url("/");
  // The test server's own certificate authority, passed through the environment before launch
  // along with its address.
  app.env["TAVRINO_TEST_CA_FILE"] = (*server)->ca_file();
  auto proc = app.launch();
  ASSERT_TRUE(wait_until(
      [&] {
        auto cfg = saved_config(app);
        return cfg.is_object() && cfg.value("cached_country", "") == "VN";
      },
      20s))
      << app.log();
  // One start makes one request.
  EXPECT_EQ((*server)->requests().size(), 1u);
}

TEST(MainWindow, WithoutAWebEngineWarnsOnceAndKeepsTheHotkeys) {
  XvfbSession x;
  AppHarness app(x);
  app.write_config(R"({"countdown_seconds": 0})");
  app.env["TAVRINO_TEST_WEBVIEW_ERROR"] = "no web process";
  auto proc = app.launch();
  ASSERT_NE(app.wait_for_main_window(), 0u) << app.log();
  // The warning box: a second window of ours on screen.
  ASSERT_TRUE(wait_until([&] { return x.viewable_windows("Tavrino").size() == 1; }, 20s)) << app.log();
  // Leaves time for a second box to appear; counting right after the first one would prove
  // nothing.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x.viewable_windows("Tavrino").size(), 1u) << "warned more than once";
  // With a countdown of zero the key leads straight to a recording, which shows that the hotkeys
  // work without a page.
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  EXPECT_TRUE(app.wait_for_log("tavrino: recording ", 5s)) << app.log();
  EXPECT_TRUE(proc->running());
}

// The window cannot be made smaller than the page's layout holds (400 x 480 logical pixels):
// the window manager gets that minimum in physical pixels, the desktop's scale counted once.
struct MinimumCase {
  friend void PrintTo(const MinimumCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* xresources;
  const char* gdk_scale;  // "" leaves GDK_SCALE unset
  int min_width, min_height;
  // When true, the test goes on to ask for a smaller window and checks that the limit holds.
  bool window_manager = false;
};

class MinimumSize : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(MinimumSize, IsGivenToTheWindowManagerAndKept) {
  const auto& c = GetParam();
  XvfbSession x({.width = 3840, .height = 2160, .window_manager = c.window_manager, .xresources = c.xresources});
  std::map<std::string, std::string> env;
  if (*c.gdk_scale) env["GDK_SCALE"] = c.gdk_scale;
  AppHarness app(x, env);
  auto proc = app.launch();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  XSizeHints hints{};
  long supplied = 0;
  // The hints are a window property that may be set after the window appears, so they are polled.
  // The minimum fields mean something only when the PMinSize flag is set.
  ASSERT_TRUE(wait_until(
      [&] { return XGetWMNormalHints(x.display(), win, &hints, &supplied) && (hints.flags & PMinSize); }, 10s))
      << "no minimum size on the main window";
  EXPECT_EQ(hints.min_width, c.min_width);
  EXPECT_EQ(hints.min_height, c.min_height);
  // Size hints bind only a window manager; the bare X server would carry out the smaller size, so
  // there is nothing to check without one.
  if (!c.window_manager) return;
  // Asked to be much smaller (as a resize handle asks), the window stops at the minimum.
  ASSERT_TRUE(wait_until([&] { return describe(x.geometry(win)).ends_with(" 520x705"); }, 10s)) << describe(x.geometry(win));
  // The wait above lets the program's own sizing settle first, or it could undo this request. 300
  // is below both minimums, 400 and 480, so width and height must each be held back.
  XResizeWindow(x.display(), win, 300, 300);
  XFlush(x.display());
  std::optional<WindowGeometry> g;
  EXPECT_TRUE(wait_until(
      [&] {
        g = x.geometry(win);
        return g && g->width == c.min_width && g->height == c.min_height;
      },
      10s))
      << "window at " << describe(g);
}

// The minimum is 400 x 480 times the scale: 600 x 720 at 144 dpi, and 800 x 960 at scale 2,
// whether GDK_SCALE gives it alone or together with 192 dpi.
INSTANTIATE_TEST_SUITE_P(
    Scales, MinimumSize,
    ::testing::Values(MinimumCase{"Scale100", "", "", 400, 480}, MinimumCase{"Xft150", "Xft.dpi: 144\n", "", 600, 720},
                      MinimumCase{"HiDpi200", "Xft.dpi: 192\n", "2", 800, 960},
                      MinimumCase{"GdkScale2Alone", "", "2", 800, 960},
                      MinimumCase{"Scale100UnderWm", "", "", 400, 480, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrino::test
