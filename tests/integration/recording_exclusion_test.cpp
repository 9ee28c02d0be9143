// Our own windows in whole-screen recordings of the real binary on a private Xvfb with openbox:
// over a background set on the root alone (xsetroot, as bare window managers do), and the
// teleprompter under a compositing manager right after it changed, from the first frame on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "app_harness.hpp"
#include "support/capture_window.hpp"
#include "support/compositor.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/video_frames.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kScreenW = 1280, kScreenH = 720;

struct Rgb {
  int r = 0, g = 0, b = 0;
};
int distance(const Rgb& a, const Rgb& b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
Rgb pixel_of(const RgbFrame& f, int x, int y) {
  const std::uint8_t* p = f.at(x, y);
  return {p[0], p[1], p[2]};
}

struct Box {
  int x, y, width, height;
};

// How far the frame strays from `want` inside the box, every fourth pixel.
int worst_in(const RgbFrame& f, const Box& b, const Rgb& want) {
  int worst = 0;
  for (int y = std::max(0, b.y); y < std::min(f.height, b.y + b.height); y += 4)
    for (int x = std::max(0, b.x); x < std::min(f.width, b.x + b.width); x += 4)
      worst = std::max(worst, distance(pixel_of(f, x, y), want));
  return worst;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The program on the test's display, recording the whole screen with nothing of ours painted
// into the frames (no pointer, click rings or captions).
class ExclusionRecording : public ::testing::Test {
 protected:
  void launch(nlohmann::json cfg, std::map<std::string, std::string> extra_env = {}) {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    auto env = pulse.env();
    env.insert(extra_env.begin(), extra_env.end());
    app = std::make_unique<AppHarness>(x, env);
    home = app->config_dir().parent_path().parent_path();
    cfg["output_dir"] = (home / "out").string();
    cfg["language"] = "en";
    cfg["capture_mode"] = "fullscreen";
    cfg["open_editor_after_stop"] = false;
    cfg["countdown_seconds"] = 0;
    cfg["draw_mouse"] = false;
    cfg["show_click_overlay"] = false;
    cfg["show_keystroke_overlay"] = false;
    cfg["show_recording_border"] = false;
    cfg["record_system_audio"] = false;
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void TearDown() override {
    if (!proc) return;
    app->send_close(app->wait_for_main_window(5s));
    EXPECT_TRUE(proc->wait_exit(20s)) << app->log();
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x.run(args), 0);
  }

  // Starts a recording with the hotkey; its file once the program says it records.
  fs::path start_recording() {
    const std::size_t before = count_of(app->log(), "tavrino: recording ");
    EXPECT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
    EXPECT_TRUE(wait_until([&] { return count_of(app->log(), "tavrino: recording ") > before; }, 20s)) << app->log();
    const std::string log = app->log();
    fs::path last;
    std::regex re("tavrino: recording ([^\n]+)\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      last = (*it)[1].str();
    return last;
  }
  // Waits until the file holds its first fragments, then stops and waits for the save.
  void record_a_moment_and_stop(const fs::path& video) {
    ASSERT_TRUE(wait_until([&] {
      std::error_code ec;
      return fs::file_size(video, ec) > 20000 && !ec;
    }, 20s)) << app->log();
    const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
    xdotool({"key", "ctrl+shift+F9"});
    ASSERT_TRUE(wait_until([&] { return count_of(app->log(), "tavrino: status Saved: ") > saved; }, 30s))
        << app->log();
  }
  // Lets the recording run for `seconds` more of its own clock (the floating bar's).
  void let_record(long seconds) {
    auto shown = [&] {
      const std::string log = app->log();
      long s = -1;
      std::regex re("floating bar shows ([0-9]+):([0-9]+)");
      for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
        s = std::stol((*it)[1].str()) * 60 + std::stol((*it)[2].str());
      return s;
    };
    const long from = shown();
    ASSERT_TRUE(wait_until([&] { return shown() >= from + seconds; }, 30s)) << app->log();
  }

  XvfbSession x{{.width = kScreenW, .height = kScreenH, .window_manager = true}};
  PulseSession pulse;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  fs::path home;
};

// ---------------------------------------------------------------------------------------------
// A background set on the root only, published in no property.

constexpr Rgb kRoot{0x3a, 0x6e, 0xa5};

class PlainRootRecording : public ExclusionRecording {};

TEST_F(PlainRootRecording, FloatingBarAndRegionSelectorShowTheRootBackground) {
  ASSERT_EQ(x.run({"xsetroot", "-solid", "#3a6ea5"}), 0);
  // The main window stays up, to the right, away from everything the test looks at.
  ASSERT_NO_FATAL_FAILURE(launch({{"minimize_to_tray_on_record", false},
                                  {"window_bounds", {{"x", 748}, {"y", 24}, {"width", 520}, {"height", 648}}},
                                  {"region", {{"x", 600}, {"y", 500}, {"width", 200}, {"height", 100}}}}));
  const fs::path video = start_recording();
  ASSERT_TRUE(app->wait_for_log("floating bar 392x44 at 444,16")) << app->log();
  let_record(1);
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  // A selection being dragged while the frames are taken; the main window steps aside.
  xdotool({"mousemove", "100", "150", "mousedown", "1", "mousemove", "500", "450"});
  let_record(2);
  xdotool({"mouseup", "1"});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(app->wait_for_log("region selector cancelled")) << app->log();
  let_record(1);
  ASSERT_NO_FATAL_FAILURE(record_a_moment_and_stop(video));

  // Where the bar stands (up to the main window) and left of the main window: the root's colour
  // in every frame.
  const Box bar{444, 16, 740 - 444, 44}, left{0, 70, 740, 650};
  int frames = 0, bad_bar = 0, bad_left = 0, worst_bar = 0, worst_left = 0;
  auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    const int b = worst_in(f, bar, kRoot), l = worst_in(f, left, kRoot);
    worst_bar = std::max(worst_bar, b);
    worst_left = std::max(worst_left, l);
    bad_bar += b > 24;
    bad_left += l > 24;
  });
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(frames, 60);
  EXPECT_EQ(bad_bar, 0) << "the bar's place strays by " << worst_bar << " in " << bad_bar << " of " << frames;
  EXPECT_EQ(bad_left, 0) << "the selector's place strays by " << worst_left << " in " << bad_left << " of " << frames;
}

// ---------------------------------------------------------------------------------------------
// The teleprompter under xcompmgr, changed just before a recording starts. A white window lies
// under everything, so any teleprompter pixel in a frame stands out.

constexpr const char* kScript = "Good morning everyone. Today we look at the new release, what changed and why.";
constexpr Rgb kWhite{255, 255, 255};

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct StartCase {
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool drag;  // drag the bar; otherwise change the opacity from the bar's page
};

class TeleprompterAtStart : public ExclusionRecording, public ::testing::WithParamInterface<StartCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compositor.ready()) << "xcompmgr did not take the screen";
    input.reset(XOpenDisplay(x.display_name().c_str()));
    ASSERT_TRUE(input);
    under = std::make_unique<CaptureWindow>(
        input.get(), CaptureWindow::Options{.x = 0, .y = 0, .width = kScreenW, .height = kScreenH, .title = "Under",
                                            .pattern = solid(0xFFFFFF), .map = false});
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(input.get(), under->id(), CWOverrideRedirect, &attrs);
    under->map();
    XLowerWindow(input.get(), under->id());
    XSync(input.get(), False);
    xdotool({"mousemove", "1270", "710"});
    inspector_port = free_tcp_port();
    ASSERT_NE(inspector_port, 0);
  }

  // The mapped teleprompter windows as the X server has them, bar first (the shorter one).
  std::vector<Box> teleprompter_windows() {
    std::vector<Box> found;
    Display* d = x.display();
    Window r = 0, p = 0;
    Window* tops = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &r, &p, &tops, &n)) return found;
    auto consider = [&](Window w) {
      char* name = nullptr;
      if (XFetchName(d, w, &name) && name) {
        if (std::string(name) == "Tavrino Teleprompter")
          if (auto g = x.geometry(w); g && g->viewable) found.push_back(Box{g->x, g->y, g->width, g->height});
        XFree(name);
      }
    };
    for (unsigned int i = 0; i < n; ++i) {
      consider(tops[i]);
      Window* kids = nullptr;
      unsigned int k = 0;
      if (XQueryTree(d, tops[i], &r, &p, &kids, &k) && kids) {
        for (unsigned int j = 0; j < k; ++j) consider(kids[j]);
        XFree(kids);
      }
    }
    if (tops) XFree(tops);
    std::sort(found.begin(), found.end(), [](const Box& a, const Box& b) { return a.height < b.height; });
    return found;
  }

  bool post_from_bar(const nlohmann::json& cmd) {
    const std::string script = "window.ipc.postMessage(" + nlohmann::json(cmd.dump()).dump() + ")";
    return run_in_page(inspector_port, home, "{" + script + "\n}", "{'ok'\n}", 40s, "tavrino-tpbar://localhost/")
               .value_or("") == "ok";
  }

  Compositor compositor{x};
  std::unique_ptr<Display, DisplayClose> input;
  std::unique_ptr<CaptureWindow> under;
  int inspector_port = 0;
};

TEST_P(TeleprompterAtStart, IsInNoFrameFromTheFirstOn) {
  const StartCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch({{"minimize_to_tray_on_record", true},
                                  {"teleprompter_enabled", true},
                                  {"teleprompter_text", kScript},
                                  {"teleprompter_click_through", false},
                                  {"teleprompter_auto_start", false},
                                  {"window_bounds", {{"x", 748}, {"y", 24}, {"width", 520}, {"height", 648}}},
                                  {"teleprompter_bounds", {{"x", 60}, {"y", 80}, {"width", 600}, {"height", 240}}}},
                                 {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(inspector_port)}}));
  ASSERT_TRUE(wait_until([&] { return teleprompter_windows().size() == 2; }, 20s)) << app->log();
  // Painted on the screen: the bar page is up once its speed label shows.
  ASSERT_EQ(run_in_page(inspector_port, home, "{1\n}",
                        "{document.body && document.body.textContent.includes('px/s') ? 'up' : ''\n}", 40s,
                        "tavrino-tpbar://localhost/")
                .value_or(""),
            "up");

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Box> before = teleprompter_windows();
    ASSERT_EQ(before.size(), 2u);
    if (c.drag) {
      // Down by 100 pixels, or back up, by the bar's grip.
      const int gx = before[0].x + 14, gy = before[0].y + before[0].height / 2;
      const int step = round % 2 == 0 ? 20 : -20;
      const std::size_t drags = count_of(app->log(), "teleprompter drag");
      xdotool({"mousemove", std::to_string(gx), std::to_string(gy), "mousedown", "1"});
      ASSERT_TRUE(wait_until([&] { return count_of(app->log(), "teleprompter drag") > drags; }, 20s)) << app->log();
      for (int i = 1; i <= 5; ++i) xdotool({"mousemove", std::to_string(gx), std::to_string(gy + step * i)});
      xdotool({"mouseup", "1"});
      ASSERT_TRUE(wait_until([&] {
        const auto now = teleprompter_windows();
        return now.size() == 2 && now[0].y == before[0].y + 5 * step && now[1].y == before[1].y + 5 * step;
      }, 20s)) << app->log();
    } else {
      ASSERT_TRUE(post_from_bar({{"action", "tp_set_opacity"}, {"value", round % 2 == 0 ? 40 : 90}}));
    }
    const fs::path video = start_recording();
    ASSERT_NO_FATAL_FAILURE(record_a_moment_and_stop(video));
    const std::vector<Box> after = teleprompter_windows();
    ASSERT_EQ(after.size(), 2u);
    if (c.drag) {
      EXPECT_EQ(after[0].y, before[0].y + (round % 2 == 0 ? 100 : -100)) << "the teleprompter did not stay put";
    }

    // White wherever the teleprompter stood, before and after, inset from the edges.
    std::vector<Box> places;
    for (const auto& w : before) places.push_back(Box{w.x + 4, w.y + 4, w.width - 8, w.height - 8});
    for (const auto& w : after) places.push_back(Box{w.x + 4, w.y + 4, w.width - 8, w.height - 8});
    int frames = 0, dirty = 0, worst = 0, first_dirty = -1;
    auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
      int here = 0;
      for (const Box& b : places) here = std::max(here, worst_in(f, b, kWhite));
      worst = std::max(worst, here);
      if (here >= 40 && dirty++ == 0) first_dirty = frames;
      ++frames;
    });
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_GT(frames, 5);
    EXPECT_EQ(dirty, 0) << dirty << " of " << frames << " frames show it, the first is frame " << first_dirty
                        << " (strays by " << worst << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, TeleprompterAtStart,
                         ::testing::Values(StartCase{"moved", true}, StartCase{"opacity", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrino::test
