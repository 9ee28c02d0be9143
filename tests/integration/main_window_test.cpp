// The real binary on a private Xvfb: start-up, placement, single instance, hotkeys, closing.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_harness.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;

nlohmann::json saved_config(const AppHarness& app) {
  auto text = read_text_file(app.config_file());
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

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
  explicit StalledWindowManager(XvfbSession& x) : wm_({"openbox", "--sm-disable"}, x.env()) {
    // Ready once it frames a window of ours: only then does it answer map requests.
    Display* d = x.display();
    const Window root = DefaultRootWindow(d);
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(d, probe);
    XFlush(d);
    ready_ = wait_until(
        [&] {
          Window r = 0, parent = 0, *kids = nullptr;
          unsigned int n = 0;
          if (!XQueryTree(d, probe, &r, &parent, &kids, &n)) return false;
          if (kids) XFree(kids);
          return parent != root;
        },
        10s);
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (ready_) ::kill(wm_.pid(), SIGSTOP);
  }
  ~StalledWindowManager() { resume(); }
  StalledWindowManager(const StalledWindowManager&) = delete;
  StalledWindowManager& operator=(const StalledWindowManager&) = delete;

  bool ready() const { return ready_; }
  void resume() { ::kill(wm_.pid(), SIGCONT); }

 private:
  ChildProcess wm_;
  bool ready_ = false;
};

enum class Wm { none, running, late };

struct PlacementCase {
  friend void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  int screen_w, screen_h;
  const char* xresources;
  const char* config;
  WindowGeometry expected;
  Wm wm = Wm::none;
  std::map<std::string, std::string> env{};
};

std::string describe(const std::optional<WindowGeometry>& g) {
  if (!g) return "no window";
  return std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
         std::to_string(g->height);
}

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, FitsTheMonitor) {
  const auto& c = GetParam();
  XvfbSession x({.width = c.screen_w, .height = c.screen_h, .window_manager = c.wm == Wm::running,
                 .xresources = c.xresources});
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
  if (late) late->resume();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  const std::string want = describe(c.expected);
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

TEST(MainWindow, SecondInstanceRestoresTheFirstAndExits) {
  XvfbSession x({.window_manager = true});
  AppHarness app(x);
  auto first = app.launch();
  auto win = app.wait_for_main_window();
  ASSERT_NE(win, 0u) << app.log();
  ASSERT_EQ(x.run({"xdotool", "windowminimize", "--sync", std::to_string(win)}), 0);
  ASSERT_TRUE(wait_until([&] { return !x.geometry(win)->viewable; }, 10s));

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
  const std::size_t cancelled = app.log().find("status Countdown cancelled");
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app.wait_for_log("tavrino: recording ", 8s)) << app.log();
  const std::string log = app.log();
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
  auto cfg = saved_config(app);
  ASSERT_TRUE(cfg.is_object());
  EXPECT_EQ(cfg["window_bounds"], nlohmann::json::parse(R"({"x":160,"y":110,"width":520,"height":705})"));
}

TEST(MainWindow, StartupWorkerStoresTheCountry) {
  auto server = TestHttpsServer::start({{"/", {200, R"({"ip":"127.0.0.1","country":" vn "})", {}}}});
  ASSERT_TRUE(server) << server.error();
  XvfbSession x;
  AppHarness app(x);
  app.env["TAVRINO_TEST_COUNTRY_URL"] = (*server)->url("/");
  app.env["TAVRINO_TEST_CA_FILE"] = (*server)->ca_file();
  auto proc = app.launch();
  ASSERT_TRUE(wait_until(
      [&] {
        auto cfg = saved_config(app);
        return cfg.is_object() && cfg.value("cached_country", "") == "VN";
      },
      20s))
      << app.log();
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
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(x.viewable_windows("Tavrino").size(), 1u) << "warned more than once";
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  EXPECT_TRUE(app.wait_for_log("tavrino: recording ", 5s)) << app.log();
  EXPECT_TRUE(proc->running());
}

}  // namespace
}  // namespace tavrino::test
