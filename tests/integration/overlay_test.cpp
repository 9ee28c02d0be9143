// The recording overlays of the real binary on a private Xvfb with openbox, with and without a
// compositing manager: what the screen shows (read back from the X server), what the file
// holds (every frame decoded), and that the pointer goes through them. A white window lies
// under everything, so a blended pixel and a shaped one differ and both are known.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "app_harness.hpp"
#include "overlays/gtk_hud_window.hpp"
#include "overlays/hud_paint.hpp"
#include "overlays/plain_screen_rules.hpp"
#include "support/capture_window.hpp"
#include "support/compositor.hpp"
#include "support/ffprobe.hpp"
#include "support/pulse_session.hpp"
#include "support/video_frames.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

int distance(const Rgb& a, const Rgb& b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

constexpr Rgb kWhite{255, 255, 255};

// What a premultiplied picture pixel looks like over `below`: blended by a compositing manager,
// or, without one, its straight colour where the shape keeps it and `below` elsewhere.
Rgb on_screen(const overlays::PixelBuffer& pic, int x, int y, Rgb below, bool composited) {
  const std::uint8_t* p = pic.at(x, y);
  const int a = p[3];
  if (!composited) {
    if (!overlays::plain_shows(p[3], y)) return below;
    const overlays::Colour c = overlays::unpremultiply(p);
    return Rgb{c.r, c.g, c.b};
  }
  auto mix = [&](int c, int under) { return c + (255 - a) * under / 255; };
  return Rgb{mix(p[2], below.r), mix(p[1], below.g), mix(p[0], below.b)};
}

// Average over a w x h block of a picture shown over `below`.
Rgb block_on_screen(const overlays::PixelBuffer& pic, int x, int y, int w, int h, Rgb below, bool composited) {
  Rgb sum;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) {
      Rgb c = on_screen(pic, xx, yy, below, composited);
      sum.r += c.r, sum.g += c.g, sum.b += c.b;
    }
  return Rgb{sum.r / (w * h), sum.g / (w * h), sum.b / (w * h)};
}

Rgb block_in_frame(const RgbFrame& f, int x, int y, int w, int h) {
  Rgb sum;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) {
      const std::uint8_t* p = f.at(xx, yy);
      sum.r += p[0], sum.g += p[1], sum.b += p[2];
    }
  return Rgb{sum.r / (w * h), sum.g / (w * h), sum.b / (w * h)};
}

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A run of frames in which something was seen.
struct Sighting {
  double first_ms = -1, last_ms = -1, gone_ms = -1;  // gone: the first frame after the run without it
  int runs = 0;
};

struct OverlayCase {
  const char* name;
  bool composited;
  friend void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }
};

class Overlays : public ::testing::TestWithParam<OverlayCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    if (composited()) {
      compositor = std::make_unique<Compositor>(x);
      ASSERT_TRUE(compositor->ready());
    }
    ASSERT_EQ(compositing_manager_running(x.display()), composited());
    input.reset(XOpenDisplay(x.display_name().c_str()));
    ASSERT_TRUE(input);
    // Override-redirect, so that the window manager neither frames nor moves it; mapped first,
    // so everything the program shows lies above it.
    under = std::make_unique<CaptureWindow>(
        input.get(), CaptureWindow::Options{.x = 0, .y = 0, .width = 1280, .height = 720, .title = "Under",
                                            .pattern = solid(0xFFFFFF), .map = false});
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(input.get(), under->id(), CWOverrideRedirect, &attrs);
    XSelectInput(input.get(), under->id(), ButtonPressMask);
    under->map();
    ASSERT_EQ(x.run({"xdotool", "mousemove", "1270", "10"}), 0);
    app = std::make_unique<AppHarness>(x, pulse.env());
    out = app->config_dir().parent_path().parent_path() / "out";
  }

  bool composited() const { return GetParam().composited; }

  void start_app(nlohmann::json cfg) {
    cfg["output_dir"] = out.string();
    cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = true;
    cfg["draw_mouse"] = false;
    cfg["record_system_audio"] = false;
    cfg["theme"] = "light";
    // The main window keeps right of the screen's centre, clear of the countdown and captions.
    cfg["window_bounds"] = {{"x", 748}, {"y", 24}, {"width", 520}, {"height", 648}};
    if (!cfg.contains("countdown_seconds")) cfg["countdown_seconds"] = 0;
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void key(const char* combo) { ASSERT_EQ(x.run({"xdotool", "key", combo}), 0); }
  void click_at(int px, int py, int button) {
    ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", std::to_string(button)}),
              0);
  }

  std::filesystem::path start_recording(std::chrono::milliseconds countdown_wait = 5s) {
    key("ctrl+shift+F9");
    EXPECT_TRUE(app->wait_for_log("tavrino: recording ", countdown_wait)) << app->log();
    std::smatch m;
    const std::string log = app->log();
    return std::regex_search(log, m, std::regex("tavrino: recording ([^\n]+)\n")) ? m[1].str() : "";
  }

  void stop_recording() {
    key("ctrl+shift+F9");
    ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
  }

  // The file has grown by `fragments` more fragments (one a second) than it had when asked.
  bool wait_for_fragments(const std::filesystem::path& video, int fragments) {
    auto size = [&] {
      std::error_code ec;
      const auto n = std::filesystem::file_size(video, ec);
      return ec ? 0 : n;  // not there yet
    };
    for (int i = 0; i < fragments; ++i) {
      const auto before = size();
      if (!wait_until([&] { return size() > before; }, 20s)) return false;
    }
    return true;
  }

  // The screen as the X server has it now.
  std::vector<Rgb> screen(int sx, int sy, int w, int h) {
    std::vector<Rgb> px;
    XImage* img = XGetImage(x.display(), DefaultRootWindow(x.display()), sx, sy, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return px;
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const unsigned long v = XGetPixel(img, xx, yy);
        px.push_back(Rgb{static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
                         static_cast<int>(v & 0xff)});
      }
    XDestroyImage(img);
    return px;
  }
  Rgb screen_at(int sx, int sy) {
    auto px = screen(sx, sy, 1, 1);
    return px.empty() ? Rgb{-1, -1, -1} : px[0];
  }

  // Waits until the screen shows `pic` (over white) with its top-left pixel at (sx, sy).
  bool wait_for_picture(const overlays::PixelBuffer& pic, int sx, int sy, std::string& why) {
    return wait_until(
        [&] {
          auto px = screen(sx, sy, pic.width(), pic.height());
          if (px.size() != static_cast<std::size_t>(pic.width()) * pic.height()) return false;
          for (int yy = 0; yy < pic.height(); ++yy)
            for (int xx = 0; xx < pic.width(); ++xx) {
              const Rgb want = on_screen(pic, xx, yy, kWhite, composited());
              const Rgb got = px[static_cast<std::size_t>(yy) * pic.width() + xx];
              if (distance(want, got) > 3) {
                std::ostringstream s;
                s << "at " << xx << "," << yy << " want " << want << " got " << got;
                why = s.str();
                return false;
              }
            }
          return true;
        },
        5s);
  }

  // Whether the mapped top-level window titled `title` carries the capture exclusion mark;
  // nothing when there is no such window.
  std::optional<bool> excluded(const std::string& title) {
    Display* d = x.display();
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    std::optional<bool> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return found;
    const Atom mark = XInternAtom(d, "_TAVRINO_EXCLUDE_FROM_CAPTURE", False);
    for (unsigned int i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(d, kids[i], &name) && name && title == name && XGetWindowAttributes(d, kids[i], &a) &&
          a.map_state == IsViewable) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, kids[i], mark, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
        if (data) XFree(data);
        found = type != None;
      }
      if (name) XFree(name);
    }
    if (kids) XFree(kids);
    return found;
  }

  // Button presses the white window under the overlays has received since the last call.
  int presses_under() {
    XSync(input.get(), False);
    int n = 0;
    XEvent e;
    while (XCheckTypedWindowEvent(input.get(), under->id(), ButtonPress, &e)) ++n;
    return n;
  }
  bool wait_for_press_under() {
    return wait_until([&] { return presses_under() > 0; }, 5s);
  }

  nlohmann::json sidecar(const std::filesystem::path& video) {
    auto text = read_text_file(video.string() + ".events.json");
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  XvfbSession x{{.width = 1280, .height = 720, .window_manager = true}};
  PulseSession pulse;
  std::unique_ptr<Compositor> compositor;
  std::unique_ptr<Display, DisplayClose> input;
  std::unique_ptr<CaptureWindow> under;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  std::filesystem::path out;
};

TEST_P(Overlays, CountdownOnScreenButInNoFrame) {
  start_app({{"countdown_seconds", 3}});
  const overlays::HudToolkit toolkit = overlays::desktop_hud_toolkit();
  const int cx = 640, cy = 360, half = overlays::k_countdown_size / 2;
  key("ctrl+shift+F9");
  for (std::uint32_t n : {3u, 2u, 1u}) {
    ASSERT_TRUE(app->wait_for_log("tavrino: countdown " + std::to_string(n) + " at 640,360", 10s)) << app->log();
    std::string why;
    EXPECT_TRUE(wait_for_picture(overlays::countdown_picture(n, toolkit.text), cx - half, cy - half, why))
        << n << ": " << why;
    EXPECT_EQ(excluded("Tavrino countdown"), true);
  }
  ASSERT_TRUE(app->wait_for_log("tavrino: recording ", 5s)) << app->log();
  std::smatch m;
  const std::string log = app->log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("tavrino: recording ([^\n]+)\n")));
  const std::filesystem::path video = m[1].str();
  ASSERT_TRUE(wait_for_fragments(video, 2));
  stop_recording();

  // Where the square was, every frame shows the white window (the first one after the countdown
  // included). The countdown's fill is dark, far outside the encoder's error.
  int worst = 0, frames = 0;
  double worst_at = -1;
  auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    for (int yy = cy - half; yy < cy + half; yy += 2)
      for (int xx = cx - half; xx < cx + half; xx += 2) {
        const std::uint8_t* p = f.at(xx, yy);
        const int d = distance(Rgb{p[0], p[1], p[2]}, kWhite);
        if (d > worst) worst = d, worst_at = f.pts_ms;
      }
  });
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(frames, 30);
  EXPECT_LT(worst, 40) << "frame at " << worst_at << " ms";
}

TEST_P(Overlays, BorderRedThenAmberOnScreenNeverInTheFileAndClickThrough) {
  const capture::ScreenRect area{120, 120, 600, 360};
  // No rings: the click through the border would leave one in the frame's edge.
  start_app({{"capture_mode", "region"},
             {"region", {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}}},
             {"show_click_overlay", false}});
  const auto video = start_recording();
  ASSERT_TRUE(app->wait_for_log("tavrino: huds border=1", 5s)) << app->log();
  const int t = overlays::k_border_thickness;

  // The whole border picture against the screen: its bars, and the recorded area inside it
  // left clear (blended or cut away by the shape).
  auto check_border = [&](bool paused) {
    const auto pic = overlays::border_picture(area.width, area.height, paused);
    // Bars and the pixels either side of each bar, on every side.
    const struct {
      int x, y;
    } probes[] = {{area.x - t, area.y + 100},      {area.x - 1, area.y + 100},        {area.x, area.y + 100},
                  {area.x - t - 1, area.y + 100},  {area.x + 300, area.y - t},        {area.x + 300, area.y - 1},
                  {area.x + 300, area.y},          {area.x + area.width, area.y + 50}, {area.x + area.width + t - 1, area.y + 50},
                  {area.x + area.width - 1, area.y + 50}, {area.x + 10, area.y + area.height},
                  {area.x + 10, area.y + area.height + t - 1}, {area.x + 10, area.y + area.height + t},
                  {area.x + 320, area.y + 180}};
    std::string why;
    const bool ok = wait_until(
        [&] {
          for (const auto& p : probes) {
            const int px = p.x - (area.x - t), py = p.y - (area.y - t);
            const Rgb want = pic.contains(px, py) ? on_screen(pic, px, py, kWhite, composited()) : kWhite;
            const Rgb got = screen_at(p.x, p.y);
            if (distance(want, got) > 3) {
              std::ostringstream s;
              s << "at " << p.x << "," << p.y << " want " << want << " got " << got;
              why = s.str();
              return false;
            }
          }
          return true;
        },
        5s);
    EXPECT_TRUE(ok) << (paused ? "paused: " : "recording: ") << why;
  };
  check_border(false);
  EXPECT_GT(screen_at(area.x - 2, area.y + 100).r, 200);  // red, not amber or black
  EXPECT_EQ(excluded("Tavrino border"), true);

  // The pointer goes through the border to the window under it.
  presses_under();
  click_at(area.x - 2, area.y + 100, 1);
  EXPECT_TRUE(wait_for_press_under());

  key("ctrl+shift+F8");
  ASSERT_TRUE(app->wait_for_log("tavrino: paused", 5s)) << app->log();
  check_border(true);
  key("ctrl+shift+F8");
  ASSERT_TRUE(app->wait_for_log("tavrino: resumed", 5s)) << app->log();
  check_border(false);
  ASSERT_TRUE(wait_for_fragments(video, 2));
  stop_recording();

  // The border lies just outside the recorded area: the frame's outer pixels are the white
  // window, never the border's colour (a border drawn over the area would show here).
  int worst = 0, frames = 0;
  std::string where;
  auto look = [&](const RgbFrame& f, int px, int py) {
    const std::uint8_t* p = f.at(px, py);
    const int d = distance(Rgb{p[0], p[1], p[2]}, kWhite);
    if (d <= worst) return;
    worst = d;
    std::ostringstream s;
    s << Rgb{p[0], p[1], p[2]} << " at " << px << "," << py << " in the frame at " << f.pts_ms << " ms";
    where = s.str();
  };
  auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    for (int i = 0; i < f.width; i += 7)
      for (int row : {0, 1, 2, f.height - 3, f.height - 2, f.height - 1}) look(f, i, row);
    for (int j = 0; j < f.height; j += 7)
      for (int col : {0, 1, 2, f.width - 3, f.width - 2, f.width - 1}) look(f, col, j);
  });
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(frames, 30);
  EXPECT_LT(worst, 40) << where;
}

TEST_P(Overlays, CaptionAndRingsInTheFileForTheirTimeAndClickThrough) {
  const capture::ScreenRect area{120, 120, 600, 360};
  start_app({{"capture_mode", "region"},
             {"region", {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}}},
             {"show_keystroke_overlay", true},
             {"keystroke_shortcuts_only", true},
             {"show_click_overlay", true}});
  const auto video = start_recording();
  ASSERT_TRUE(app->wait_for_log("tavrino: huds border=1 caption=1 ring=1", 5s)) << app->log();
  ASSERT_TRUE(wait_for_fragments(video, 1));

  const std::string text = "Ctrl + Shift + S";
  key("ctrl+shift+s");
  ASSERT_TRUE(app->wait_for_log("tavrino: caption " + text, 5s)) << app->log();
  const capture::ScreenRect cap = overlays::caption_rect(text, area);
  // The caption is click-through too (the click also draws a ring, over the caption's middle).
  ASSERT_TRUE(wait_until([&] { return distance(screen_at(cap.x + 6, cap.y + 20), kWhite) > 100; }, 5s));
  EXPECT_EQ(excluded("Tavrino caption"), false);  // captions are recorded
  presses_under();
  click_at(cap.x + cap.width / 2, cap.y + cap.height / 2, 1);
  EXPECT_TRUE(wait_for_press_under());
  EXPECT_EQ(excluded("Tavrino click"), false);
  ASSERT_TRUE(app->wait_for_log("tavrino: hud hidden Tavrino caption", 10s)) << app->log();

  // Two rings on the white window: a left click (blue) and a right click (amber).
  const struct {
    int x, y, button;
  } clicks[] = {{300, 200, 1}, {650, 200, 3}};
  for (const auto& c : clicks) {
    const std::string hidden = "tavrino: hud hidden Tavrino click";
    auto count = [&] {
      std::size_t n = 0;
      const std::string log = app->log();
      for (auto p = log.find(hidden); p != std::string::npos; p = log.find(hidden, p + 1)) ++n;
      return n;
    };
    const std::size_t before = count();
    click_at(c.x, c.y, c.button);
    ASSERT_TRUE(wait_until([&] { return count() > before; }, 10s)) << app->log();
  }
  ASSERT_TRUE(wait_for_fragments(video, 2));
  stop_recording();

  const auto events = sidecar(video);
  ASSERT_EQ(events["clicks"].size(), 3u) << events.dump();
  const overlays::HudToolkit toolkit = overlays::desktop_hud_toolkit();

  // What each overlay looks like in a frame, by a block of it away from the text and edges:
  // blended over the white window, or, without a compositing manager, possibly its own bytes
  // (where the grabber takes the screen as the server shows it).
  struct Look {
    Rgb blended, own;
  };
  auto look_of = [&](const overlays::PixelBuffer& pic, int px, int py, int size) {
    return Look{block_on_screen(pic, px, py, size, size, kWhite, true),
                block_on_screen(pic, px, py, size, size, kWhite, composited())};
  };
  const int r_off = overlays::k_ring_size / 2;
  struct Probe {
    const char* name;
    int x, y, size;  // the block in the frame
    Look want;
    Sighting seen;
  };
  // The caption at its left end, inside the box; a ring on its band right of its centre.
  Probe probes[] = {
      {"caption", cap.x + 4 - area.x, cap.y + 17 - area.y, 8,
       look_of(overlays::caption_picture(text, toolkit.text), 4, 17, 8), {}},
      {"blue ring", 300 + 20 - area.x, 200 - 2 - area.y, 4, look_of(overlays::ring_picture(false), r_off + 20, r_off - 2, 4), {}},
      {"amber ring", 650 + 20 - area.x, 200 - 2 - area.y, 4, look_of(overlays::ring_picture(true), r_off + 20, r_off - 2, 4), {}},
  };
  ASSERT_GT(distance(probes[1].want.blended, probes[2].want.blended), 60);
  const int tolerance = 28;
  std::string unexpected;
  auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
    for (Probe& p : probes) {
      const Rgb got = block_in_frame(f, p.x, p.y, p.size, p.size);
      const bool shown = distance(got, p.want.blended) <= tolerance || distance(got, p.want.own) <= tolerance;
      const bool clear = distance(got, kWhite) <= tolerance;
      Sighting& s = p.seen;
      if (shown) {
        if (s.last_ms < 0 || s.gone_ms >= 0) ++s.runs, s.first_ms = f.pts_ms, s.gone_ms = -1;
        s.last_ms = f.pts_ms;
      } else if (s.last_ms >= 0 && s.gone_ms < 0 && clear) {
        s.gone_ms = f.pts_ms;
      }
      if (!shown && !clear && unexpected.empty()) {
        std::ostringstream o;
        o << p.name << " at " << f.pts_ms << " ms: " << got << " is neither " << p.want.blended << " nor white";
        unexpected = o.str();
      }
    }
  });
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(unexpected, "");

  const double frame_ms = 1000.0 / 30;
  // Seen once each, for about its time: never shorter than the timer less the frames at either
  // end, and gone well before another of its times (the machine may be slow to hide it).
  auto check = [&](const Probe& p, double visible_ms, std::optional<double> shown_at) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.seen.runs, 1);
    ASSERT_GE(p.seen.gone_ms, 0) << "never gone";
    const double span = p.seen.gone_ms - p.seen.first_ms;
    EXPECT_GT(span, visible_ms - 2 * frame_ms - 20);
    EXPECT_LT(span, visible_ms + 1000);
    if (shown_at) {
      // The recorder's time of the click: the ring cannot be in a frame before it.
      EXPECT_GT(p.seen.first_ms, *shown_at - frame_ms - 5);
      EXPECT_LT(p.seen.first_ms, *shown_at + 1000);
    }
  };
  check(probes[0], 1500, std::nullopt);
  check(probes[1], 320, events["clicks"][1]["t_ms"].get<double>());
  check(probes[2], 320, events["clicks"][2]["t_ms"].get<double>());
}

// The ring as the screen shows it, read back while it is up: over the white window, either white
// or the ring's own blue, never a darker rim (the colour bytes of its faint pixels).
TEST_P(Overlays, RingOnScreenIsItsOwnColourWithoutADarkRim) {
  start_app({{"capture_mode", "region"},
             {"region", {{"x", 120}, {"y", 120}, {"width", 600}, {"height", 360}}},
             {"show_recording_border", false},
             {"show_click_overlay", true}});
  start_recording();
  ASSERT_TRUE(app->wait_for_log("ring=1", 5s)) << app->log();
  const int cx = 400, cy = 300, half = overlays::k_ring_size / 2;
  const overlays::PixelBuffer ring = overlays::ring_picture(false);
  auto drawn = [&](const std::vector<Rgb>& px) {
    int n = 0;
    for (const Rgb& p : px) n += distance(p, kWhite) > 3 ? 1 : 0;
    return n;
  };
  // The ring is up for 320 ms: read the screen as fast as the server answers until two reads in
  // a row agree on a drawn ring (a window being painted does not).
  std::vector<Rgb> shown;
  click_at(cx, cy, 1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<Rgb> previous;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<Rgb> now = screen(cx - half, cy - half, overlays::k_ring_size, overlays::k_ring_size);
    if (drawn(now) > 200 && now.size() == previous.size() &&
        std::equal(now.begin(), now.end(), previous.begin(), [](const Rgb& a, const Rgb& b) { return distance(a, b) == 0; })) {
      shown = now;
      break;
    }
    previous = std::move(now);
  }
  ASSERT_FALSE(shown.empty()) << "the ring was never seen on screen";
  const Rgb blue{56, 189, 248};
  int own = 0;
  for (int yy = 0; yy < overlays::k_ring_size; ++yy)
    for (int xx = 0; xx < overlays::k_ring_size; ++xx) {
      const Rgb got = shown[static_cast<std::size_t>(yy) * overlays::k_ring_size + xx];
      if (composited()) {
        // Blended over white, exactly as the picture says.
        EXPECT_LE(distance(got, on_screen(ring, xx, yy, kWhite, true)), 3) << xx << "," << yy << " " << got;
        continue;
      }
      const bool white = distance(got, kWhite) <= 3, ring_blue = distance(got, blue) <= 6;
      EXPECT_TRUE(white || ring_blue) << "at " << xx << "," << yy << ": " << got;
      own += ring_blue ? 1 : 0;
    }
  if (!composited()) {
    EXPECT_GT(own, 200);
  }
  stop_recording();
}

INSTANTIATE_TEST_SUITE_P(Screens, Overlays,
                         ::testing::Values(OverlayCase{"Composited", true}, OverlayCase{"NoCompositor", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrino::test
