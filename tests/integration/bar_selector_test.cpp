// The floating bar, the drawing canvas and the region selector with the real binary on a private
// Xvfb with openbox: driven with xdotool, checked on the X server and in the decoded frames.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "app_harness.hpp"
#include "support/ffprobe.hpp"
#include "support/pulse_session.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenW = 1280, kScreenH = 720;
// The bar over the whole 1280-pixel screen: centred, 16 pixels down.
constexpr int kBarX = (kScreenW - 392) / 2, kBarY = 16;
// What lies under every overlay: a plain window of this colour over the whole screen, below the
// program's windows, so that any overlay pixel in a frame stands out.
constexpr std::uint32_t kBackdrop = 0x2878a0;

struct Rgb {
  int r, g, b;
};

bool near(Rgb p, Rgb want, int tolerance) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance;
}

constexpr Rgb kBackdropRgb{0x28, 0x78, 0xa0};
constexpr Rgb kPen{245, 29, 72};

// An override-redirect window painted by the server from its background pixel.
class Backdrop {
 public:
  explicit Backdrop(Display* dpy) : dpy_(dpy) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = kBackdrop;  // the default 24-bit TrueColor visual of Xvfb
    window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, kScreenW, kScreenH, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(dpy, window_, "Backdrop");
    XMapWindow(dpy, window_);
    XSync(dpy, False);
  }
  ~Backdrop() {
    XDestroyWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  Display* dpy_;
  Window window_ = 0;
};

// The region of every frame, as rows of RGB.
struct Frames {
  int width = 0, height = 0;
  std::vector<std::string> frames;
  Rgb at(std::size_t frame, int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(frames[frame].data()) + (y * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
  int count(std::size_t frame, const std::function<bool(Rgb)>& match) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += match(at(frame, x, y)) ? 1 : 0;
    return n;
  }
};

Frames decode_region(const std::filesystem::path& video, int x, int y, int w, int h) {
  Frames f{w, h, {}};
  auto raw = run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-map", "0:v:0", "-vf",
                         "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(x) + ":" +
                             std::to_string(y),
                         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!raw) return f;
  const std::size_t size = static_cast<std::size_t>(w) * h * 3;
  for (std::size_t at = 0; at + size <= raw->size(); at += size) f.frames.push_back(raw->substr(at, size));
  return f;
}

// Whether a compositing manager owns the screen (xcompmgr) or not: overlays blend with one and
// are cut to their drawn pixels without one.
class BarSelector : public ::testing::TestWithParam<bool> {
 protected:
  explicit BarSelector(bool window_manager = true)
      : x{{.width = kScreenW, .height = kScreenH, .window_manager = window_manager}} {}

  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    if (GetParam()) {
      compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, x.env());
      const Atom cm = XInternAtom(x.display(), "_NET_WM_CM_S0", False);
      ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(x.display(), cm) != None; }, 10s))
          << "xcompmgr did not take the screen";
    }
    backdrop = std::make_unique<Backdrop>(x.display());
    app = std::make_unique<AppHarness>(x, pulse.env());
    out = app->config_dir().parent_path().parent_path() / "out";
  }

  void start_app(nlohmann::json cfg) {
    cfg["output_dir"] = out.string();
    cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = false;
    cfg["countdown_seconds"] = 0;
    // Nothing else of ours in the frames: no pointer, no click rings, no captions.
    cfg["draw_mouse"] = false;
    cfg["show_click_overlay"] = false;
    cfg["show_keystroke_overlay"] = false;
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(main_window = app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x.run(args), 0);
  }
  void click(int px, int py, int button = 1) {
    xdotool({"mousemove", std::to_string(px), std::to_string(py), "click", std::to_string(button)});
  }

  static std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  }
  // Waits until the trace has `what` once more than it had when `before` was read.
  bool wait_for_another(const std::string& what, std::size_t before, std::chrono::milliseconds timeout = 20s) {
    return wait_until([&] { return count_of(app->log(), what) > before; }, timeout);
  }

  // The last time the bar showed, in seconds (-1 before the first).
  long bar_seconds() {
    const std::string log = app->log();
    long s = -1;
    std::regex re("floating bar shows ([0-9]+):([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      s = std::stol((*it)[1].str()) * 60 + std::stol((*it)[2].str());
    return s;
  }
  // Lets the recording run for `seconds` more of its own clock, so frames after an event exist.
  void let_record(long seconds) {
    const long from = bar_seconds();
    ASSERT_TRUE(wait_until([&] { return bar_seconds() >= from + seconds; }, 30s)) << app->log();
  }

  std::filesystem::path start_recording() {
    const std::size_t before = count_of(app->log(), "tavrino: recording ");
    xdotool({"key", "ctrl+shift+F9"});
    EXPECT_TRUE(wait_for_another("tavrino: recording ", before)) << app->log();
    std::smatch m;
    const std::string log = app->log();
    std::filesystem::path last;
    std::regex re("tavrino: recording ([^\n]+)\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      last = (*it)[1].str();
    return last;
  }
  void wait_saved(std::size_t before) {
    ASSERT_TRUE(wait_for_another("tavrino: status Saved: ", before)) << app->log();
  }

  // Top-level windows named `title`.
  std::vector<std::uint64_t> windows_named(const std::string& title) {
    std::vector<std::uint64_t> found;
    Display* dpy = x.display();
    std::function<void(Window, int)> walk = [&](Window parent, int depth) {
      Window r = 0, p = 0;
      Window* kids = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy, parent, &r, &p, &kids, &n)) return;
      for (unsigned int i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name) {
          if (title == name) found.push_back(kids[i]);
          XFree(name);
        }
        if (depth > 0) walk(kids[i], depth - 1);
      }
      if (kids) XFree(kids);
    };
    walk(DefaultRootWindow(dpy), 1);
    return found;
  }
  // What the screen shows now at (px, py).
  Rgb on_screen(int px, int py) {
    XImage* img = XGetImage(x.display(), DefaultRootWindow(x.display()), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {-1, -1, -1};
    const unsigned long v = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
  }

  std::optional<WindowGeometry> viewable_named(const std::string& title) {
    for (auto w : windows_named(title))
      if (auto g = x.geometry(w); g && g->viewable) return g;
    return std::nullopt;
  }

  // While drawing, the canvas lies under the bar and takes the pointer everywhere else; the bar's
  // buttons answer their first click (no pen dot goes under the bar instead).
  void bar_buttons_answer_the_first_click_while_drawing() {
    start_app({{"capture_mode", "fullscreen"}, {"show_recording_border", false}});
    start_recording();
    ASSERT_TRUE(app->wait_for_log("floating bar 392x44 at ")) << app->log();
    const int draw_x = kBarX + 231, pause_x = kBarX + 158, stop_x = kBarX + 356, row = kBarY + 22;
    ASSERT_TRUE(wait_until([&] { return near(on_screen(kBarX + 334, row), {225, 29, 72}, 8); }, 10s));
    auto turn_draw = [&](const char* what) {
      const std::size_t before = count_of(app->log(), what);
      click(draw_x, row);
      ASSERT_TRUE(wait_for_another(what, before)) << app->log();
    };
    turn_draw("draw mode on");
    // The first click after Draw: pause, then resume.
    click(pause_x, row);
    ASSERT_TRUE(app->wait_for_log("tavrino: paused")) << app->log();
    click(pause_x, row);
    ASSERT_TRUE(app->wait_for_log("tavrino: resumed")) << app->log();
    turn_draw("draw mode off");
    turn_draw("draw mode on");
    turn_draw("draw mode off");  // at once, with the pointer still on the button
    turn_draw("draw mode on");
    const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
    click(stop_x, row);
    wait_saved(saved);
    EXPECT_EQ(app->log().find("canvas stroke"), std::string::npos) << "a click on the bar drew on the canvas";
  }

  // The pen draws over the program's own main window too, even after it was raised.
  void pen_draws_over_the_main_window(bool raise_main) {
    start_app({{"capture_mode", "fullscreen"}, {"show_recording_border", false}});
    start_recording();
    ASSERT_TRUE(app->wait_for_log("canvas 1280x720 at 0,0")) << app->log();
    const auto main_geometry = x.geometry(main_window);
    ASSERT_TRUE(main_geometry && main_geometry->viewable);
    // A window manager raises the main window when asked (without one it would cover the bar).
    if (raise_main) xdotool({"windowraise", std::to_string(main_window)});
    click(kBarX + 231, kBarY + 22);
    ASSERT_TRUE(app->wait_for_log("draw mode on")) << app->log();
    const int y = main_geometry->y + main_geometry->height / 2;
    const int x0 = main_geometry->x + 60, x1 = main_geometry->x + main_geometry->width - 60;
    ASSERT_GT(x1 - x0, 100);
    xdotool({"mousemove", std::to_string(x0), std::to_string(y), "mousedown", "1"});
    for (int px = x0; px <= x1; px += 40) xdotool({"mousemove", std::to_string(px), std::to_string(y)});
    xdotool({"mousemove", std::to_string(x1), std::to_string(y), "mouseup", "1"});
    ASSERT_TRUE(app->wait_for_log("canvas stroke 1")) << app->log();
    const int mid = (x0 + x1) / 2;
    EXPECT_TRUE(wait_until([&] { return near(on_screen(mid, y), kPen, 8); }, 10s))
        << "the stroke is not over the main window: " << on_screen(mid, y).r << "," << on_screen(mid, y).g << ","
        << on_screen(mid, y).b;
    xdotool({"key", "Escape"});
    ASSERT_TRUE(app->wait_for_log("draw mode off")) << app->log();
    const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
    xdotool({"key", "ctrl+shift+F9"});
    wait_saved(saved);
  }

  nlohmann::json saved_config() { return nlohmann::json::parse(read_text_file(app->config_file()).value_or("null")); }

  XvfbSession x;
  PulseSession pulse;
  std::unique_ptr<ChildProcess> compositor;
  std::unique_ptr<Backdrop> backdrop;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  std::filesystem::path out;
  std::uint64_t main_window = 0;
};

TEST_P(BarSelector, PenStrokesRecordedUndoneAndClearedAndTheBarNeverShown) {
  start_app({{"capture_mode", "fullscreen"}, {"show_recording_border", false}});
  auto video = start_recording();
  ASSERT_TRUE(app->wait_for_log("floating bar 392x44 at " + std::to_string(kBarX) + "," + std::to_string(kBarY)))
      << app->log();
  ASSERT_TRUE(app->wait_for_log("canvas 1280x720 at 0,0")) << app->log();
  auto bar = viewable_named("Tavrino Floating Bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->x, kBarX);
  EXPECT_EQ(bar->y, kBarY);
  // On screen: the stop button's red (columns 328-384).
  EXPECT_TRUE(wait_until([&] { return near(on_screen(kBarX + 334, kBarY + 22), {225, 29, 72}, 8); }, 10s))
      << on_screen(kBarX + 334, kBarY + 22).r << "," << on_screen(kBarX + 334, kBarY + 22).g;
  let_record(1);

  // "✎ Draw" spans bar columns 192-270; it turns blue while drawing, grey otherwise.
  const int draw_x = kBarX + 200, draw_y = kBarY + 22;
  EXPECT_TRUE(near(on_screen(draw_x, draw_y), {69, 65, 65}, 12));
  click(kBarX + 231, kBarY + 22);
  ASSERT_TRUE(app->wait_for_log("draw mode on")) << app->log();
  EXPECT_TRUE(wait_until([&] { return near(on_screen(draw_x, draw_y), {0, 122, 255}, 12); }, 10s));
  auto stroke_at = [&](int y, int strokes) {
    xdotool({"mousemove", "800", std::to_string(y), "mousedown", "1"});
    for (int px = 850; px <= 1200; px += 50) xdotool({"mousemove", std::to_string(px), std::to_string(y)});
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(app->wait_for_log("canvas stroke " + std::to_string(strokes))) << app->log();
  };
  stroke_at(500, 1);
  let_record(2);
  click(1000, 300, 3);  // undo
  ASSERT_TRUE(app->wait_for_log("canvas undo")) << app->log();
  let_record(2);
  stroke_at(600, 1);
  // Esc ends draw mode (the button grey again) and lets the keyboard go; the stroke stays.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(app->wait_for_log("draw mode off")) << app->log();
  EXPECT_TRUE(wait_until([&] { return near(on_screen(draw_x, draw_y), {69, 65, 65}, 12); }, 10s));
  let_record(2);
  // "✕" (276-322) clears.
  click(kBarX + 299, kBarY + 22);
  ASSERT_TRUE(app->wait_for_log("canvas cleared")) << app->log();
  let_record(2);
  const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
  xdotool({"key", "ctrl+shift+F9"});
  wait_saved(saved);

  // Each stroke: the pen colour along its line from x = 800 to 1200 in some frames, whole from
  // its first such frame to its last, and never again after the undo or the clear.
  std::size_t frame_count = 0;
  for (int y : {500, 600}) {
    SCOPED_TRACE("stroke at y = " + std::to_string(y));
    const Frames stroke = decode_region(video, 780, y - 10, 440, 20);
    ASSERT_GT(stroke.frames.size(), 120u);
    frame_count = stroke.frames.size();
    std::vector<int> pen(stroke.frames.size());
    long first = -1, last = -1;
    for (std::size_t i = 0; i < stroke.frames.size(); ++i) {
      pen[i] = stroke.count(i, [](Rgb p) { return near(p, kPen, 40); });
      if (pen[i] > 1000) {
        if (first < 0) first = static_cast<long>(i);
        last = static_cast<long>(i);
      }
    }
    ASSERT_GE(first, 0) << "no frame shows the stroke";
    EXPECT_GT(first, 0) << "the stroke was there from the start";
    EXPECT_LT(last + 30, static_cast<long>(stroke.frames.size())) << "the stroke stayed";
    for (long i = last + 1; i < static_cast<long>(stroke.frames.size()); ++i)
      EXPECT_EQ(pen[i], 0) << "frame " << i << " still shows pen pixels";
    for (long i = first; i <= last; ++i) EXPECT_GT(pen[i], 1000) << "frame " << i;
    EXPECT_TRUE(near(stroke.at(first + (last - first) / 2, 220, 10), kPen, 40));
  }

  // The bar: every frame shows the backdrop where it stood.
  const Frames bar_area = decode_region(video, kBarX, kBarY, 392, 44);
  ASSERT_EQ(bar_area.frames.size(), frame_count);
  for (std::size_t i = 0; i < bar_area.frames.size(); ++i)
    ASSERT_EQ(bar_area.count(i, [](Rgb p) { return !near(p, kBackdropRgb, 24); }), 0) << "the bar in frame " << i;
}

TEST_P(BarSelector, BarButtonsAnswerTheFirstClickWhileDrawing) { bar_buttons_answer_the_first_click_while_drawing(); }
TEST_P(BarSelector, PenDrawsOverTheMainWindow) { pen_draws_over_the_main_window(true); }

// The same on a desktop without a window manager.
class BarSelectorNoWindowManager : public BarSelector {
 protected:
  BarSelectorNoWindowManager() : BarSelector(false) {}
};

TEST_P(BarSelectorNoWindowManager, BarButtonsAnswerTheFirstClickWhileDrawing) {
  bar_buttons_answer_the_first_click_while_drawing();
}
TEST_P(BarSelectorNoWindowManager, PenDrawsOverTheMainWindow) { pen_draws_over_the_main_window(false); }

// On a region too short for the bar and a caption, the bar sits above the region, where it
// covers neither the caption nor anything recorded.
TEST_P(BarSelector, ShortRegionPutsTheBarAboveIt) {
  start_app({{"capture_mode", "region"},
             {"region", {{"x", 300}, {"y", 400}, {"width", 600}, {"height", 64}}},
             {"show_recording_border", false}});
  start_recording();
  ASSERT_TRUE(app->wait_for_log("floating bar 392x44 at 404,348 over 600x64 at 300,400")) << app->log();
  std::optional<WindowGeometry> bar;
  ASSERT_TRUE(wait_until([&] { return (bar = viewable_named("Tavrino Floating Bar")).has_value(); }, 10s));
  EXPECT_EQ(bar->x, 404);
  EXPECT_EQ(bar->y, 348);
  const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
  click(bar->x + 356, bar->y + 22);
  wait_saved(saved);
}

TEST_P(BarSelector, WindowRecordingGetsTheSmallBarAndNoCanvas) {
  XSetWindowAttributes a{};
  a.background_pixel = 0x808080;
  Window target = XCreateWindow(x.display(), DefaultRootWindow(x.display()), 300, 200, 600, 400, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel, &a);
  XStoreName(x.display(), target, "Bar target window");
  XMapWindow(x.display(), target);
  XSync(x.display(), False);
  ASSERT_TRUE(wait_until([&] { return x.geometry(target) && x.geometry(target)->viewable; }, 10s));

  start_app({{"capture_mode", "window"}, {"target_window_title", "Bar target window"}});
  start_recording();
  ASSERT_TRUE(app->wait_for_log("floating bar 252x44 at ")) << app->log();
  std::optional<WindowGeometry> bar;
  ASSERT_TRUE(wait_until([&] { return (bar = viewable_named("Tavrino Floating Bar")).has_value(); }, 10s));
  EXPECT_EQ(bar->width, 252);
  EXPECT_EQ(bar->height, 44);
  // Centred over the recorded area (the target as the program found it), 16 pixels below its top.
  std::smatch m;
  const std::string log = app->log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("floating bar 252x44 at -?[0-9]+,-?[0-9]+ over ([0-9]+)x([0-9]+) at (-?[0-9]+),(-?[0-9]+)")));
  const int aw = std::stoi(m[1]), ax = std::stoi(m[3]), ay = std::stoi(m[4]);
  EXPECT_EQ(bar->x, ax + (aw - 252) / 2);
  EXPECT_EQ(bar->y, ay + 16);
  const auto t = x.geometry(target);
  ASSERT_TRUE(t);
  EXPECT_GE(aw, t->width) << "the area is not the target window";
  EXPECT_LE(ax, t->x);
  EXPECT_LE(ay, t->y);
  EXPECT_TRUE(windows_named("Tavrino Annotation Canvas").empty());
  EXPECT_EQ(app->log().find("tavrino: canvas "), std::string::npos);
  // Pause (columns 130-186) turns its button amber; a second press resumes (and only that, though
  // it comes quickly enough to make a double-click).
  click(bar->x + 158, bar->y + 22);
  ASSERT_TRUE(app->wait_for_log("tavrino: paused")) << app->log();
  EXPECT_TRUE(wait_until([&] { return near(on_screen(bar->x + 140, bar->y + 22), {241, 151, 10}, 12); }, 10s));
  click(bar->x + 158, bar->y + 22);
  ASSERT_TRUE(app->wait_for_log("tavrino: resumed")) << app->log();
  EXPECT_TRUE(wait_until([&] { return near(on_screen(bar->x + 140, bar->y + 22), {69, 65, 65}, 12); }, 10s))
      << on_screen(bar->x + 140, bar->y + 22).r << "," << on_screen(bar->x + 140, bar->y + 22).g << ","
      << on_screen(bar->x + 140, bar->y + 22).b;
  EXPECT_EQ(count_of(app->log(), "tavrino: paused"), 1u);
  // Left of the pause button the bar follows the pointer until the button goes up.
  const int from_x = bar->x + 60, from_y = bar->y + 22;
  xdotool({"mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
  for (int i = 1; i <= 4; ++i)
    xdotool({"mousemove", std::to_string(from_x + 25 * i), std::to_string(from_y + 30 * i)});
  xdotool({"mouseup", "1"});
  const WindowGeometry at_start = *bar;
  EXPECT_TRUE(wait_until([&] {
    bar = viewable_named("Tavrino Floating Bar");
    return bar && bar->x == at_start.x + 100 && bar->y == at_start.y + 120;
  }, 10s)) << "the bar did not follow the pointer";
  // Its stop button (columns 192-244), where the bar is now, ends the recording.
  const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
  click(bar->x + 218, bar->y + 22);
  wait_saved(saved);
  XDestroyWindow(x.display(), target);
  XSync(x.display(), False);
}

TEST_P(BarSelector, DraggedSelectionConfirmedWithEnterIsSaved) {
  // Saved elsewhere, so that the drag starts a new selection.
  start_app({{"capture_mode", "fullscreen"}, {"region", {{"x", 600}, {"y", 500}, {"width", 200}, {"height", 100}}}});
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  ASSERT_TRUE(wait_until([&] { return !x.geometry(main_window)->viewable; }, 10s)) << "the main window stays up";
  auto sel = viewable_named("Tavrino Region Selector");
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->x, 0);
  EXPECT_EQ(sel->width, kScreenW);
  EXPECT_EQ(sel->height, kScreenH);
  EXPECT_TRUE(wait_until([&] {
    const Rgb p = on_screen(1200, 650);
    return p.r >= 0 && !near(p, kBackdropRgb, 24);
  }, 10s)) << "the selector is not on screen: " << on_screen(1200, 650).r << "," << on_screen(1200, 650).g << ","
             << on_screen(1200, 650).b;

  xdotool({"mousemove", "100", "100", "mousedown", "1"});
  for (int i = 1; i <= 4; ++i)
    xdotool({"mousemove", std::to_string(100 + 160 * i), std::to_string(100 + 90 * i)});
  xdotool({"mouseup", "1"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(app->wait_for_log("region selector picked 100,100 640x360")) << app->log();
  ASSERT_TRUE(wait_until([&] {
    auto c = saved_config();
    return c.is_object() && c["capture_mode"] == "region" && c["region"]["width"] == 640;
  }, 10s)) << read_text_file(app->config_file()).value_or("");
  const auto c = saved_config();
  EXPECT_EQ(c["region"], (nlohmann::json{{"x", 100}, {"y", 100}, {"width", 640}, {"height", 360}}));
  EXPECT_TRUE(wait_until([&] { return x.geometry(main_window)->viewable; }, 10s)) << "the main window did not return";
  EXPECT_FALSE(viewable_named("Tavrino Region Selector"));
}

// The veil dims the screen without hiding it: blended with a compositing manager; without one,
// black on every other row with the screen itself between. The selection shows the screen as it is.
TEST_P(BarSelector, VeilLetsTheScreenShowThrough) {
  start_app({{"capture_mode", "fullscreen"}, {"region", {{"x", 600}, {"y", 500}, {"width", 200}, {"height", 100}}}});
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  ASSERT_TRUE(wait_until([&] { return viewable_named("Tavrino Region Selector").has_value(); }, 10s));
  // Mid-way between the backdrop and black, as alpha 120 blends it.
  const Rgb dimmed{kBackdropRgb.r * 135 / 255, kBackdropRgb.g * 135 / 255, kBackdropRgb.b * 135 / 255};
  auto veil_ok = [&](int px, int py) {
    const Rgb even = on_screen(px, py), odd = on_screen(px, py + 1);
    if (GetParam()) return near(even, dimmed, 4) && near(odd, dimmed, 4);
    return near(even, {0, 0, 0}, 2) && near(odd, kBackdropRgb, 2);
  };
  // Rows counted from the selector's top, the desktop's row 0.
  for (auto [px, py] : {std::pair{1200, 650}, std::pair{100, 300}, std::pair{700, 460}}) {
    EXPECT_TRUE(wait_until([&] { return veil_ok(px, py); }, 10s))
        << "at " << px << "," << py << ": " << on_screen(px, py).r << "," << on_screen(px, py).g << ","
        << on_screen(px, py).b << " then " << on_screen(px, py + 1).r << "," << on_screen(px, py + 1).g << ","
        << on_screen(px, py + 1).b;
  }
  for (auto [px, py] : {std::pair{700, 550}, std::pair{700, 551}})
    EXPECT_TRUE(near(on_screen(px, py), kBackdropRgb, GetParam() ? 4 : 2)) << "inside the selection at " << px << "," << py;
  xdotool({"key", "Escape"});
  ASSERT_TRUE(app->wait_for_log("region selector cancelled")) << app->log();
}

TEST_P(BarSelector, DoubleClickConfirmsTheSelectionAsItIs) {
  start_app({{"capture_mode", "fullscreen"}, {"region", {{"x", 600}, {"y", 500}, {"width", 201}, {"height", 99}}}});
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  // Both clicks must reach the selector: a first one before it is on screen goes to the desktop.
  ASSERT_TRUE(wait_until([&] { return viewable_named("Tavrino Region Selector").has_value(); }, 10s));
  xdotool({"mousemove", "700", "550", "click", "--repeat", "2", "--delay", "60", "1"});
  // Raised to even sizes.
  ASSERT_TRUE(app->wait_for_log("region selector picked 600,500 202x100")) << app->log();
  ASSERT_TRUE(wait_until([&] { return saved_config()["capture_mode"] == "region"; }, 10s));
  EXPECT_EQ(saved_config()["region"], (nlohmann::json{{"x", 600}, {"y", 500}, {"width", 202}, {"height", 100}}));
  EXPECT_TRUE(wait_until([&] { return x.geometry(main_window)->viewable; }, 10s));
}

TEST_P(BarSelector, EscapeChangesNothingAndBringsTheMainWindowBack) {
  const nlohmann::json region{{"x", 600}, {"y", 500}, {"width", 200}, {"height", 100}};
  start_app({{"capture_mode", "fullscreen"}, {"region", region}});
  const std::string before = read_text_file(app->config_file()).value_or("");
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  ASSERT_TRUE(wait_until([&] { return !x.geometry(main_window)->viewable; }, 10s));
  // A drag first: a cancel after it still stores nothing.
  xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "500", "400", "mouseup", "1"});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(app->wait_for_log("region selector cancelled")) << app->log();
  EXPECT_TRUE(wait_until([&] { return x.geometry(main_window)->viewable; }, 10s)) << "the main window stayed hidden";
  EXPECT_FALSE(viewable_named("Tavrino Region Selector"));
  EXPECT_EQ(read_text_file(app->config_file()).value_or(""), before);
  EXPECT_EQ(saved_config()["capture_mode"], "fullscreen");
}

TEST_P(BarSelector, RightClickCancelsToo) {
  start_app({{"capture_mode", "fullscreen"}, {"region", {{"x", 600}, {"y", 500}, {"width", 200}, {"height", 100}}}});
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  ASSERT_TRUE(wait_until([&] { return viewable_named("Tavrino Region Selector").has_value(); }, 10s));
  click(300, 300, 3);
  ASSERT_TRUE(app->wait_for_log("region selector cancelled")) << app->log();
  EXPECT_TRUE(wait_until([&] { return x.geometry(main_window)->viewable; }, 10s));
  EXPECT_EQ(saved_config()["region"]["x"], 600);
}

TEST_P(BarSelector, SelectorOpenDuringARecordingIsNotInIt) {
  start_app({{"capture_mode", "fullscreen"},
             {"show_recording_border", false},
             {"region", {{"x", 600}, {"y", 500}, {"width", 200}, {"height", 100}}}});
  auto video = start_recording();
  ASSERT_TRUE(app->wait_for_log("floating bar 392x44")) << app->log();
  let_record(1);
  xdotool({"key", "ctrl+shift+F10"});
  ASSERT_TRUE(app->wait_for_log("region selector open")) << app->log();
  ASSERT_TRUE(wait_until([&] { return viewable_named("Tavrino Region Selector").has_value(); }, 10s));
  // A new selection being dragged while the frames are taken.
  xdotool({"mousemove", "700", "150", "mousedown", "1", "mousemove", "1100", "450"});
  // On screen the desktop outside the selection is dimmed (blended, or without a compositing
  // manager black on the even rows, as row 600 is).
  EXPECT_TRUE(wait_until([&] {
    const Rgb p = on_screen(1200, 600);
    return p.r >= 0 && !near(p, kBackdropRgb, 24);
  }, 10s)) << "the selector is not on screen: " << on_screen(1200, 600).r << "," << on_screen(1200, 600).g << ","
             << on_screen(1200, 600).b;
  let_record(2);
  xdotool({"mouseup", "1"});
  xdotool({"key", "Escape"});
  ASSERT_TRUE(app->wait_for_log("region selector cancelled")) << app->log();
  let_record(1);
  const std::size_t saved = count_of(app->log(), "tavrino: status Saved: ");
  xdotool({"key", "ctrl+shift+F9"});
  wait_saved(saved);

  // Right of the main window: only the backdrop in every frame (the veil, outline, handles and
  // label would all differ from it).
  const Frames area = decode_region(video, 700, 100, 560, 600);
  ASSERT_GT(area.frames.size(), 60u);
  for (std::size_t i = 0; i < area.frames.size(); ++i)
    ASSERT_EQ(area.count(i, [](Rgb p) { return !near(p, kBackdropRgb, 24); }), 0) << "the selector in frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Screen, BarSelector, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Composited" : "Plain"; });
INSTANTIATE_TEST_SUITE_P(Screen, BarSelectorNoWindowManager, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Composited" : "Plain"; });

}  // namespace
}  // namespace tavrino::test
