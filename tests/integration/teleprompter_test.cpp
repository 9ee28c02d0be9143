// The teleprompter of the real binary on a private Xvfb with openbox: its two windows on the
// screen (read back from the X server) and in no frame of a recording made under them, the
// pointer going through the canvas, the bar dragging the canvas along, and the pages' commands
// reaching the settings. The pages are driven through WebKit's remote inspector as a user's
// clicks would drive them. A white window lies under everything.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app_harness.hpp"
#include "support/capture_window.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/video_frames.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* k_bar_url = "tavrino-tpbar://localhost/";
constexpr const char* k_canvas_url = "tavrino-tpcanv://localhost/";
constexpr const char* k_script = "Good morning everyone. Today we look at the new release, what changed and why.";

struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};
int distance_from_white(const Rgb& c) { return 255 - std::min({c.r, c.g, c.b}); }

class Teleprompter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    input.reset(XOpenDisplay(x.display_name().c_str()));
    ASSERT_TRUE(input);
    under = std::make_unique<CaptureWindow>(
        input.get(), CaptureWindow::Options{.x = 0, .y = 0, .width = 1280, .height = 720, .title = "Under",
                                            .pattern = solid(0xFFFFFF), .map = false});
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(input.get(), under->id(), CWOverrideRedirect, &attrs);
    XSelectInput(input.get(), under->id(), ButtonPressMask);
    under->map();
    // At the bottom, so that the window manager's windows come above it.
    XLowerWindow(input.get(), under->id());
    XSync(input.get(), False);
    ASSERT_EQ(x.run({"xdotool", "mousemove", "1270", "10"}), 0);
    inspector_port = free_tcp_port();
    ASSERT_NE(inspector_port, 0);
    auto env = pulse.env();
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port);
    app = std::make_unique<AppHarness>(x, env);
    home = app->config_dir().parent_path().parent_path();
    app->env["XDG_DATA_HOME"] = (home / "data").string();
    out = home / "out";
  }

  void TearDown() override {
    if (!proc) return;
    app->send_close(app->wait_for_main_window(5s));
    EXPECT_TRUE(proc->wait_exit(20s)) << app->log();
  }

  void start_app(nlohmann::json cfg) {
    cfg["output_dir"] = out.string();
    cfg["language"] = "en";
    cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = true;
    cfg["draw_mouse"] = false;
    cfg["record_system_audio"] = false;
    cfg["countdown_seconds"] = 0;
    cfg["window_bounds"] = {{"x", 748}, {"y", 24}, {"width", 520}, {"height", 648}};
    if (!cfg.contains("teleprompter_bounds"))
      cfg["teleprompter_bounds"] = {{"x", 60}, {"y", 80}, {"width", 600}, {"height", 240}};
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  // Script in one of the teleprompter's pages (or the main one): `poll` until it yields text.
  std::string page(const std::string& url, const std::string& setup, const std::string& poll) {
    return run_in_page(inspector_port, home, "{" + setup + "\n}", "{" + poll + "\n}", 40s, url).value_or("");
  }
  // A command as the page posts it.
  void post(const std::string& url, const nlohmann::json& cmd) {
    ASSERT_EQ(page(url, "window.ipc.postMessage(" + nlohmann::json(cmd.dump()).dump() + ")", "'ok'"), "ok");
  }

  // Standard output of a command run on the display.
  std::string output_of(const std::string& shell_command) {
    const auto file = home / "cmd.out";
    EXPECT_EQ(x.run({"sh", "-c", shell_command + " > '" + file.string() + "'"}), 0) << shell_command;
    return read_text_file(file).value_or("");
  }

  nlohmann::json saved_config() { return nlohmann::json::parse(read_text_file(app->config_file()).value_or("null")); }
  bool wait_saved(const std::function<bool(const nlohmann::json&)>& holds) {
    return wait_until([&] { return holds(saved_config()); }, 20s);
  }

  Rgb screen_at(int sx, int sy) {
    XImage* img = XGetImage(x.display(), DefaultRootWindow(x.display()), sx, sy, 1, 1, AllPlanes, ZPixmap);
    if (!img) return Rgb{-1, -1, -1};
    const unsigned long v = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return Rgb{static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
  }

  // The mapped teleprompter windows, top-left corner and size on the screen, bar first (the
  // shorter one).
  struct Placed {
    int x, y, width, height;
  };
  std::vector<Placed> teleprompter_windows() {
    std::vector<Placed> found;
    const std::string info = output_of(
        "for w in $(xdotool search --onlyvisible --name '^Tavrino Teleprompter$'); do xwininfo -id $w; done");
    std::regex block(R"rx(Absolute upper-left X:\s+(-?\d+)\s+Absolute upper-left Y:\s+(-?\d+)[\s\S]*?Width:\s+(\d+)\s+Height:\s+(\d+))rx");
    for (std::sregex_iterator it(info.begin(), info.end(), block), end; it != end; ++it) {
      const auto& m = *it;
      found.push_back(Placed{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])});
    }
    std::sort(found.begin(), found.end(), [](const Placed& a, const Placed& b) { return a.height < b.height; });
    return found;
  }
  bool mapped_teleprompter(std::size_t count) {
    return wait_until([&] { return teleprompter_windows().size() == count; }, 20s);
  }

  double canvas_scroll() {
    const std::string v = page(k_canvas_url, "1", "String(window.__tpCanvasTest.scrollY)");
    return v.empty() ? -1 : std::stod(v);
  }
  // How many streams record the test microphone (its source is named "mic").
  int microphone_streams() {
    auto rows = [&](const std::vector<std::string>& args) {
      std::vector<std::vector<std::string>> out;
      std::istringstream in(pulse.pactl_output(args).value_or(""));
      for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream cols(line);
        for (std::string cell; std::getline(cols, cell, '\t');) cells.push_back(cell);
        if (cells.size() >= 2) out.push_back(std::move(cells));
      }
      return out;
    };
    std::map<std::string, std::string> names;
    for (const auto& r : rows({"list", "short", "sources"})) names[r[0]] = r[1];
    int n = 0;
    for (const auto& r : rows({"list", "short", "source-outputs"})) n += names[r[1]] == "mic";
    return n;
  }

  int presses_under() {
    XSync(input.get(), False);
    int n = 0;
    XEvent e;
    while (XCheckTypedWindowEvent(input.get(), under->id(), ButtonPress, &e)) ++n;
    return n;
  }

  XvfbSession x{{.width = 1280, .height = 720, .window_manager = true}};
  PulseSession pulse;
  std::unique_ptr<Display, DisplayClose> input;
  std::unique_ptr<CaptureWindow> under;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  fs::path home, out;
  int inspector_port = 0;
};

// Shown at start-up (enabled with a script), the windows are on the screen where the settings
// put them, painted, and carry the capture exclusion mark.
TEST_F(Teleprompter, OnScreenWhereTheSettingsPutThemAndMarked) {
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", k_script},
                                     {"teleprompter_click_through", true},
                                     {"teleprompter_auto_start", false}}));
  ASSERT_TRUE(app->wait_for_log("teleprompter shown")) << app->log();
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  const auto w = teleprompter_windows();
  // 600 × 240 logical at scale 1: the bar 42 high, the canvas 6 below it.
  EXPECT_EQ(w[0].x, 60);
  EXPECT_EQ(w[0].y, 80);
  EXPECT_EQ(w[0].width, 600);
  EXPECT_EQ(w[0].height, 42);
  EXPECT_EQ(w[1].x, 60);
  EXPECT_EQ(w[1].y, 80 + 42 + 6);
  EXPECT_EQ(w[1].width, 600);
  EXPECT_EQ(w[1].height, 240);

  // Both panels paint the screen dark where the white window lies below.
  const int cx = w[1].x + w[1].width / 2, cy = w[1].y + w[1].height / 2;
  const int bx = w[0].x + w[0].width / 2, by = w[0].y + w[0].height / 2;
  ASSERT_TRUE(wait_until([&] { return distance_from_white(screen_at(cx, cy)) > 100; }, 20s));
  ASSERT_TRUE(wait_until([&] { return distance_from_white(screen_at(bx, by)) > 100; }, 20s));
  const std::string marks = output_of(
      "for w in $(xdotool search --name 'Tavrino Teleprompter'); do xprop -id $w _TAVRINO_EXCLUDE_FROM_CAPTURE; done");
  EXPECT_EQ(std::count(marks.begin(), marks.end(), '='), 2) << marks;
}

// With click-through on, a click on the canvas reaches the window below; a whole-screen
// recording made under the teleprompter never shows it, from its first frame on (the drawing
// overlay of the recording is up meanwhile, as it always is).
TEST_F(Teleprompter, ClickThroughAndAbsentFromEveryFrame) {
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", k_script},
                                     {"teleprompter_click_through", true},
                                     {"teleprompter_auto_start", false}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  const auto w = teleprompter_windows();
  const int cx = w[1].x + w[1].width / 2, cy = w[1].y + w[1].height / 2;
  ASSERT_TRUE(wait_until([&] { return distance_from_white(screen_at(cx, cy)) > 100; }, 20s));
  // A click on the canvas reaches the window below.
  presses_under();
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}), 0);
  EXPECT_TRUE(wait_until([&] { return presses_under() > 0; }, 10s));
  ASSERT_EQ(x.run({"xdotool", "mousemove", "1270", "10"}), 0);

  // A whole-screen recording under the teleprompter: white where it is, in every frame.
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app->wait_for_log("tavrino: recording ")) << app->log();
  std::smatch m;
  const std::string log = app->log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("tavrino: recording ([^\n]+)\n")));
  const fs::path video = m[1].str();
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    return fs::file_size(video, ec) > 20000 && !ec;
  }, 20s));
  // The windows are still there while it records.
  EXPECT_GT(distance_from_white(screen_at(cx, cy)), 100);
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+shift+F9"}), 0);
  ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();

  int frames = 0, worst = 0, dirty = 0;
  double first_dirty_ms = -1;
  auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    int here = 0;
    for (const auto& win : w)
      for (int yy = win.y + 4; yy < win.y + win.height - 4; yy += 6)
        for (int xx = win.x + 4; xx < win.x + win.width - 4; xx += 6) {
          const std::uint8_t* p = f.at(xx, yy);
          here = std::max(here, distance_from_white(Rgb{p[0], p[1], p[2]}));
        }
    worst = std::max(worst, here);
    if (here >= 40 && dirty++ == 0) first_dirty_ms = f.pts_ms;
  });
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(frames, 5);
  EXPECT_LT(worst, 40) << dirty << " of " << frames << " frames show it, the first at " << first_dirty_ms << " ms";
}

// The main page's click-through switch takes effect at once, both ways: the canvas lets a click
// through to the window below, or takes it again.
TEST_F(Teleprompter, ClickThroughSwitchOfTheMainPageTakesEffectAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", k_script},
                                     {"teleprompter_click_through", false},
                                     {"teleprompter_auto_start", false}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  const auto w = teleprompter_windows();
  const int cx = w[1].x + w[1].width / 2, cy = w[1].y + w[1].height / 2;
  ASSERT_TRUE(wait_until([&] { return distance_from_white(screen_at(cx, cy)) > 100; }, 20s));
  // A click on the canvas, then one on the bare window below as a marker: the server delivers
  // them in order, so once the marker's press is in, the canvas's would be too.
  auto click_reaches_under = [&] {
    presses_under();
    EXPECT_EQ(x.run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}), 0);
    EXPECT_EQ(x.run({"xdotool", "mousemove", "20", "700", "click", "1"}), 0);
    int presses = 0;
    EXPECT_TRUE(wait_until([&] { return (presses += presses_under()) >= 1; }, 10s));
    EXPECT_EQ(x.run({"xdotool", "mousemove", "1270", "10"}), 0);
    return presses >= 2;
  };
  EXPECT_FALSE(click_reaches_under());
  for (const bool on : {true, false}) {
    ASSERT_EQ(page("", "document.getElementById('tp-clickthru').click()", "'ok'"), "ok");
    ASSERT_TRUE(wait_saved([&](const nlohmann::json& c) { return c["teleprompter_click_through"] == on; }));
    // The canvas page has its push, so the host has handled the switch.
    ASSERT_EQ(page(k_canvas_url, "1", std::string("window.__tpCanvasTest.state.clickThrough === ") +
                                          (on ? "true" : "false") + " ? 'ok' : ''"),
              "ok");
    EXPECT_EQ(click_reaches_under(), on) << "click-through " << on;
  }
}

// A press on the bar's grip moves the bar with the pointer; the canvas follows, the gap kept,
// and the new place is saved.
TEST_F(Teleprompter, BarDragMovesTheCanvasAndTheBoundsAreSaved) {
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true}, {"teleprompter_text", k_script}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  // The page is up and hydrated once its speed label shows the settings' speed.
  ASSERT_EQ(page(k_bar_url, "1", "document.body && document.body.textContent.includes('42px/s') ? 'up' : ''"), "up");
  const auto before = teleprompter_windows();
  const int gx = before[0].x + 14, gy = before[0].y + before[0].height / 2;
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(gx), std::to_string(gy), "mousedown", "1"}), 0);
  ASSERT_TRUE(app->wait_for_log("teleprompter drag")) << app->log();
  for (int step = 1; step <= 10; ++step)
    ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(gx + 20 * step), std::to_string(gy + 12 * step)}), 0);
  ASSERT_EQ(x.run({"xdotool", "mouseup", "1"}), 0);

  ASSERT_TRUE(wait_until([&] {
    const auto now = teleprompter_windows();
    return now.size() == 2 && now[0].x > before[0].x + 100 && now[1].x == now[0].x &&
           now[1].y == now[0].y + now[0].height + 6;
  }, 20s)) << app->log();
  const auto after = teleprompter_windows();
  EXPECT_TRUE(wait_saved([&](const nlohmann::json& c) {
    return c["teleprompter_bounds"]["x"] == after[0].x && c["teleprompter_bounds"]["y"] == after[0].y &&
           c["teleprompter_bounds"]["width"] == 600;
  })) << saved_config().dump();
}

// The bar's commands, as its page posts them: clamps, the mode cycle without the add-on, the
// lock, closing; and switching on with an empty script.
TEST_F(Teleprompter, BarCommandsChangeTheSettings) {
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true}, {"teleprompter_text", k_script}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  post(k_bar_url, {{"action", "tp_set_speed"}, {"value", 5}});
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_speed"] == 10; }));
  post(k_bar_url, {{"action", "tp_set_speed"}, {"value", 500}});
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_speed"] == 220; }));
  post(k_bar_url, {{"action", "tp_set_opacity"}, {"value", 100}});
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_opacity"] == 95; }));
  // The canvas page hears of it.
  EXPECT_EQ(page(k_canvas_url, "1", "document.body.innerHTML.length > 0 ? 'up' : ''"), "up");

  post(k_bar_url, {{"action", "tp_cycle_mode"}});
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_sync_mode"] == "voice_vad"; }));
  post(k_bar_url, {{"action", "tp_cycle_mode"}});  // speech follow needs the add-on
  EXPECT_TRUE(app->wait_for_log(
      "status Level 2 AI pack not installed yet. Open the Script tab to download or import .zip.")) << app->log();
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_sync_mode"] == "timed"; }));
  EXPECT_EQ(page("", "1", "document.querySelector('#tab-script[aria-selected=true]') ? 'script' : ''"), "script");

  // The canvas's grip: the windows are laid out again at the new size (clamped), and kept.
  post(k_canvas_url, {{"action", "tp_resize"}, {"width", 700}, {"height", 900}});
  EXPECT_TRUE(wait_until([&] {
    const auto w = teleprompter_windows();
    return w.size() == 2 && w[0].width == 700 && w[1].width == 700 && w[1].height == 720;
  }, 20s));
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) {
    return c["teleprompter_bounds"]["width"] == 700 && c["teleprompter_bounds"]["height"] == 720;
  })) << saved_config().dump();

  post(k_bar_url, {{"action", "tp_toggle_lock"}});
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_click_through"] == true; }));

  post(k_bar_url, {{"action", "tp_close"}});
  EXPECT_TRUE(mapped_teleprompter(0)) << app->log();
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_enabled"] == false; }));

  // Switching on again from the main page shows the same windows again.
  post("", {{"action", "tp_toggle"}, {"enabled", true}});
  EXPECT_TRUE(mapped_teleprompter(2)) << app->log();
  post("", {{"action", "tp_save_script"}, {"show_overlay", false}, {"patch", {{"teleprompter_text", "  "}}}});
  EXPECT_TRUE(mapped_teleprompter(0)) << app->log();
  // With a blank script it stays off.
  post("", {{"action", "tp_toggle"}, {"enabled", true}});
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_enabled"] == false; }));
  EXPECT_EQ(teleprompter_windows().size(), 0u);
}

// Voice mode: the microphone's loudness starts and stops the scroll, as the real worker on the
// test microphone hears tones.
TEST_F(Teleprompter, VoiceModeScrollsWhileTheSpeakerTalks) {
  // Long enough that 5 s of voice at 220 px/s never reach its end, however smoothly the page
  // scrolls (on an idle machine 40 lines did, and the end stopped the scroll before the silence).
  std::string long_script;
  for (int i = 0; i < 160; ++i) long_script += "Line " + std::to_string(i) + " of a script long enough to scroll.\n";
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", long_script},
                                     {"teleprompter_sync_mode", "voice_vad"},
                                     {"teleprompter_speed", 220},
                                     {"audio_device", "TestMic"}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  ASSERT_EQ(page(k_canvas_url, "1", "window.__tpCanvasTest.maxScroll > 0 ? 'up' : ''"), "up");
  post(k_bar_url, {{"action", "tp_toggle_play"}});
  ASSERT_TRUE(app->wait_for_log("voice mode waiting")) << app->log();
  ASSERT_TRUE(wait_until([&] { return microphone_streams() == 1; }, 20s));
  EXPECT_EQ(page(k_bar_url, "1", "document.getElementById('dot').className"), "waiting");
  EXPECT_EQ(canvas_scroll(), 0);  // silence: nothing moves

  write_tones_wav(home / "voice.wav", {{440, 5}, {0, 2.5}});
  auto player = pulse.play("micsink", home / "voice.wav");
  ASSERT_TRUE(app->wait_for_log("voice speaking")) << app->log();
  EXPECT_EQ(page(k_bar_url, "1", "document.getElementById('dot').className === 'speaking' ? 'yes' : ''"), "yes");
  // The text moves while the voice lasts.
  EXPECT_EQ(page(k_canvas_url, "1", "window.__tpCanvasTest.scrollY > 0 ? 'moving' : ''"), "moving");
  ASSERT_TRUE(app->wait_for_log("voice silent", 30s)) << app->log();
  // Stopped once the silence outlasted the hold: the place stays where the voice left it.
  EXPECT_EQ(page(k_canvas_url, "1", "window.__tpCanvasTest.state.voiceSpeaking === false ? 'ok' : ''"), "ok");
  const double stopped = canvas_scroll();
  EXPECT_GT(stopped, 0);
  // Half a second of the page's own frames later, still there.
  const double later = std::stod(page(k_canvas_url, "window.__from = window.__tpCanvasTest.lastTs;",
                                      "window.__tpCanvasTest.lastTs > window.__from + 500 ? "
                                      "String(window.__tpCanvasTest.scrollY) : ''"));
  EXPECT_EQ(later, stopped);

  // Pausing the scroll stops the microphone.
  post(k_bar_url, {{"action", "tp_toggle_play"}});
  EXPECT_TRUE(wait_until([&] { return microphone_streams() == 0; }, 20s));
}

// Speech follow with an engine library of the tests' own installed as the add-on: it hears
// tones as words, and the canvas highlights the script word the speaker reached.
TEST_F(Teleprompter, SpeechFollowHighlightsTheSpokenWord) {
  const fs::path root = home / "data" / "Tavrino" / "addons" / "speech_follow";
  fs::create_directories(root / "engine");
  fs::copy_file(TAVRINO_FAKE_VOSK, root / "engine" / "libvosk.so");
  write_text_file(root / "models" / "vi" / "conf" / "model.conf", "");
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", "Hello world, this is a test. Hello again world."},
                                     {"teleprompter_sync_mode", "speech_follow"},
                                     {"audio_device", "TestMic"}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  ASSERT_EQ(page(k_canvas_url, "1", "document.querySelectorAll('[data-i]').length === 9 ? 'up' : ''"), "up");
  post(k_bar_url, {{"action", "tp_toggle_play"}});
  ASSERT_TRUE(app->wait_for_log("voice mode loading")) << app->log();
  ASSERT_TRUE(wait_until([&] { return microphone_streams() == 1; }, 20s)) << app->log();
  // The fake engine hears 440 Hz as "hello", 660 "world", 880 "test".
  write_tones_wav(home / "speech.wav", {{440, 0.6}, {660, 0.6}, {0, 0.6}, {880, 0.6}, {0, 1.0}});
  auto player = pulse.play("micsink", home / "speech.wav");
  ASSERT_TRUE(app->wait_for_log("speech word 5")) << app->log();
  EXPECT_EQ(page(k_canvas_url, "1", "const h = document.querySelector('.hl'); h ? h.dataset.i + ':' + h.textContent : ''"),
            "5:test");
  EXPECT_EQ(page(k_bar_url, "1", "document.getElementById('dot').className"), "speaking");
}

// Uninstalling the add-on while following: the teleprompter goes on at the steady pace, and the
// bar and the canvas say so at once.
TEST_F(Teleprompter, UninstallingTheAddonWhileFollowingGoesOnTimed) {
  const fs::path root = home / "data" / "Tavrino" / "addons" / "speech_follow";
  fs::create_directories(root / "engine");
  fs::copy_file(TAVRINO_FAKE_VOSK, root / "engine" / "libvosk.so");
  write_text_file(root / "models" / "vi" / "conf" / "model.conf", "");
  std::string long_script;
  for (int i = 0; i < 160; ++i) long_script += "Line " + std::to_string(i) + " of a script long enough to scroll.\n";
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", long_script},
                                     {"teleprompter_sync_mode", "speech_follow"},
                                     {"audio_device", "TestMic"}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  ASSERT_EQ(page(k_canvas_url, "1", "window.__tpCanvasTest.maxScroll > 0 ? 'up' : ''"), "up");
  post(k_bar_url, {{"action", "tp_toggle_play"}});
  ASSERT_TRUE(app->wait_for_log("voice mode loading")) << app->log();
  ASSERT_EQ(page(k_bar_url, "1", "document.getElementById('mode-text').textContent === 'L2 Follow' ? 'ok' : ''"), "ok");
  EXPECT_EQ(canvas_scroll(), 0);

  post("", {{"action", "addon_uninstall"}});
  ASSERT_TRUE(app->wait_for_log("status Level 2 add-on uninstalled.")) << app->log();
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_sync_mode"] == "timed"; }));
  EXPECT_EQ(page(k_bar_url, "1",
                 "const t = (id) => document.getElementById(id).textContent;"
                 "t('mode-text') === 'Timed' && t('play-text') === 'Pause' ? 'ok' : ''"),
            "ok");
  EXPECT_EQ(page(k_canvas_url, "1", "window.__tpCanvasTest.state.syncMode === 'timed' ? 'ok' : ''"), "ok");
  // Nothing spoke, so the script had not moved; now it scrolls by itself.
  EXPECT_EQ(page(k_canvas_url, "1", "window.__tpCanvasTest.scrollY > 0 ? 'moving' : ''"), "moving");
}

// Speech follow without the add-on falls back to timed with the worker's message.
TEST_F(Teleprompter, SpeechFollowWithoutTheAddonFallsBackToTimed) {
  ASSERT_NO_FATAL_FAILURE(start_app({{"teleprompter_enabled", true},
                                     {"teleprompter_text", k_script},
                                     {"teleprompter_sync_mode", "speech_follow"}}));
  ASSERT_TRUE(mapped_teleprompter(2)) << app->log();
  post(k_bar_url, {{"action", "tp_toggle_play"}});
  ASSERT_TRUE(app->wait_for_log("status Level 2 speech pack is not installed.")) << app->log();
  EXPECT_TRUE(wait_saved([](const nlohmann::json& c) { return c["teleprompter_sync_mode"] == "timed"; }));
  EXPECT_TRUE(app->wait_for_log("voice mode idle")) << app->log();
}

// The canvas's resize grip follows the pointer on a scaled desktop too: the pointer moves 150 × 90
// physical pixels, the canvas grows by as much, the bar keeps its width in step.
struct GripCase {
  friend void PrintTo(const GripCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* xresources;
  const char* gdk_scale;  // "" leaves GDK_SCALE unset
  double scale;
};

class TeleprompterGrip : public ::testing::TestWithParam<GripCase> {};

TEST_P(TeleprompterGrip, TheCanvasCornerFollowsThePointer) {
  const auto& c = GetParam();
  XvfbSession x({.width = 1920, .height = 1080, .xresources = c.xresources});
  PulseSession pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  const int port = free_tcp_port();
  ASSERT_NE(port, 0);
  auto env = pulse.env();
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  if (*c.gdk_scale) env["GDK_SCALE"] = c.gdk_scale;
  AppHarness app(x, env);
  app.write_config(nlohmann::json{{"language", "en"},
                                  {"window_bounds", {{"x", 1300}, {"y", 24}, {"width", 520}, {"height", 648}}},
                                  {"teleprompter_enabled", true},
                                  {"teleprompter_text", k_script},
                                  {"teleprompter_click_through", false},
                                  {"teleprompter_bounds", {{"x", 60}, {"y", 80}, {"width", 600}, {"height", 240}}}}
                       .dump());
  auto proc = app.launch();
  const auto main_window = app.wait_for_main_window();
  ASSERT_NE(main_window, 0u) << app.log();
  auto scaled = [&](int design) { return static_cast<int>(std::lround(design * c.scale)); };
  // Bar first (the shorter one).
  auto windows = [&] {
    std::vector<WindowGeometry> found;
    for (auto w : x.viewable_windows("TavrinoTeleprompterClass"))
      if (auto g = x.geometry(w)) found.push_back(*g);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.height < b.height; });
    return found;
  };
  std::vector<WindowGeometry> before;
  ASSERT_TRUE(wait_until(
      [&] {
        before = windows();
        return before.size() == 2 && before[1].width == scaled(600) && before[1].height == scaled(240);
      },
      20s))
      << app.log();
  // The grip takes presses once the page has its settings.
  ASSERT_EQ(run_in_page(port, app.home(), "1",
                        "window.__tpCanvasTest && window.__tpCanvasTest.state.clickThrough === false && "
                        "!document.getElementById('grip').hidden ? 'up' : ''",
                        40s, k_canvas_url)
                .value_or(""),
            "up");

  // The grip's middle: 14 CSS pixels in from the canvas's bottom-right corner.
  const WindowGeometry canvas = before[1];
  const int gx = canvas.x + canvas.width - scaled(14), gy = canvas.y + canvas.height - scaled(14);
  ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(gx), std::to_string(gy), "mousedown", "1"}), 0);
  for (int step = 1; step <= 10; ++step)
    ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(gx + 15 * step), std::to_string(gy + 9 * step)}), 0);
  std::vector<WindowGeometry> after;
  const bool followed = wait_until(
      [&] {
        after = windows();
        return after.size() == 2 && after[1].width == canvas.width + 150 && after[1].height == canvas.height + 90;
      },
      20s);
  ASSERT_EQ(x.run({"xdotool", "mouseup", "1"}), 0);
  EXPECT_TRUE(followed) << "canvas " << canvas.width << "x" << canvas.height << " became "
                        << (after.size() == 2 ? std::to_string(after[1].width) + "x" + std::to_string(after[1].height)
                                              : "?");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].x, canvas.x);
  EXPECT_EQ(after[1].y, canvas.y);
  EXPECT_EQ(after[0].width, after[1].width);

  app.send_close(main_window);
  EXPECT_TRUE(proc->wait_exit(20s)) << app.log();
}

INSTANTIATE_TEST_SUITE_P(Scales, TeleprompterGrip,
                         ::testing::Values(GripCase{"Scale100", "", "", 1}, GripCase{"Scale150", "Xft.dpi: 144\n", "", 1.5},
                                           GripCase{"Scale200", "Xft.dpi: 192\n", "2", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrino::test
