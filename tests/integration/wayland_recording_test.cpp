// Recording a Wayland desktop with the real program: a headless GNOME desktop (mutter, with or
// without XWayland), PipeWire, the real xdg-desktop-portal with a ScreenCast backend that shows
// no dialog, and a native Wayland window of known colours. The program is driven through its
// page, as a user would; the files are checked by decoding them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "support/ffprobe.hpp"
#include "support/video_frames.hpp"
#include "wayland_harness.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// The background and the moving square of the test window, and how close a decoded pixel must
// come to them (H.264 and the BT.601 round trip move a colour by a few steps).
constexpr const char* k_background = "20c040";
constexpr const char* k_square = "ff00ff";
constexpr int k_tolerance = 24;
// Where the pointer rests: right of our own main window, above the square's band.
constexpr int k_pointer_x = 900, k_pointer_y = 200;

bool near(const std::uint8_t* px, Rgb8 c) {
  return std::abs(px[0] - c.r) <= k_tolerance && std::abs(px[1] - c.g) <= k_tolerance &&
         std::abs(px[2] - c.b) <= k_tolerance;
}

struct Desktop {
  bool xwayland = true;
  bool still = false;
  std::string backend_mode = "normal";
  int monitors = 1;
  WaylandSession::Options::Portal portal = WaylandSession::Options::Portal::with_backend;
  nlohmann::json settings = nlohmann::json::object();
};

class WaylandRecording : public ::testing::Test, protected WaylandHarness {
 protected:
  void start(Desktop run = {}) {
    WaylandSession::Options o;
    o.xwayland = run.xwayland;
    o.backend_mode = run.backend_mode;
    o.monitors = run.monitors;
    o.portal = run.portal;
    WaylandWindow::Options w;
    w.colors = {k_background};
    w.square = k_square;
    w.still = run.still;
    nlohmann::json settings{{"auto_zoom_enabled", true}};
    settings.update(run.settings);
    start_desktop(o, w, settings);
  }

  void TearDown() override { stop(); }
};

// The last value the recorder's closing trace gave for `key` (-1 when none).
long recorder_said(const std::string& log, const std::string& key) {
  long n = -1;
  std::regex re("recorder .*\\b" + key + "=([0-9]+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
    n = std::stol((*it)[1].str());
  return n;
}

// What a recording of the test window must show: the window's colour where it has no square,
// the square moving along the bottom band, and a length that is the recording's own time (the
// recorder's clock, which the test's clock confirms loosely: the page's clicks take a while).
// `wall_ms` is the time the test kept the recording going, `outer_ms` from before its Record
// click to after its Stop was done: the video lies between the two.
void expect_window_recorded(const fs::path& video, const std::string& log, double wall_ms, double outer_ms, int width,
                            int height) {
  auto probe = probe_media(video);
  ASSERT_TRUE(probe) << video;
  const auto v = find_stream(*probe, "video");
  ASSERT_FALSE(v.is_null());
  EXPECT_EQ(v["width"], width);
  EXPECT_EQ(v["height"], height);
  const double duration_ms = std::stod(v.value("duration", "0")) * 1000;
  const long active_ms = recorder_said(log, "active_ms");
  EXPECT_NEAR(duration_ms, static_cast<double>(active_ms), 1.5 * 1000 / 30) << log;
  EXPECT_LT(duration_ms, outer_ms + 500) << "the video must last as long as the recording did";
  EXPECT_GT(duration_ms, wall_ms - 1000);

  const Rgb8 background = rgb_from_hex(k_background), square = rgb_from_hex(k_square);
  int frames = 0, background_ok = 0;
  std::vector<int> square_x;
  auto decoded = for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    // A row above the band, right of our own main window (the compositor's picture holds every
    // window): the test window's colour all along. A black XWayland root would fail here.
    int matching = 0, samples = 0;
    const int y = f.height / 3;
    for (int x = 720; x < f.width - 8; x += 16, ++samples) matching += near(f.at(x, y), background);
    if (matching >= samples - 2) ++background_ok;  // the cursor may cover a sample
    // The square's left edge in the band.
    const int band_y = f.height - WaylandWindow::k_band / 2;
    for (int x = 0; x < f.width; ++x)
      if (near(f.at(x, band_y), square)) {
        square_x.push_back(x);
        break;
      }
  });
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_GT(frames, 10);
  EXPECT_GE(background_ok, frames - 1) << "frames that do not show the window";
  std::sort(square_x.begin(), square_x.end());
  square_x.erase(std::unique(square_x.begin(), square_x.end()), square_x.end());
  EXPECT_GE(square_x.size(), 5u) << "the moving square must move in the recording";
}

TEST_F(WaylandRecording, AMonitorRecordingShowsTheCompositorsPicture) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A headless compositor has a pointer only once something moves it.
  ASSERT_TRUE(desktop->move_pointer(k_pointer_x, k_pointer_y));
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto asked = SteadyClock::now();
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  const auto began = SteadyClock::now();
  EXPECT_EQ(status_line(), "Recording what the desktop shares: 1 monitor(s) 1280×720 (0,0)");
  std::this_thread::sleep_for(3s);
  const double wall_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
  ASSERT_TRUE(stop_recording()) << log();
  const double outer_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
  EXPECT_EQ(status_line(), "Saved: " + video.filename().string());
  expect_window_recorded(video, log(), wall_ms, outer_ms, 1280, 720);
  // The cursor came as metadata: painted where the pointer is, and its position is in the sidecar.
  const Rgb8 background = rgb_from_hex(k_background);
  int frames = 0, with_cursor = 0;
  ASSERT_TRUE(for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    int drawn = 0;
    for (int y = k_pointer_y + 2; y < k_pointer_y + 16; ++y)
      for (int x = k_pointer_x + 1; x < k_pointer_x + 8; ++x) drawn += !near(f.at(x, y), background);
    with_cursor += drawn > 8;
  }));
  EXPECT_GE(with_cursor, frames - 1);
  auto sidecar = read_text_file(video.string() + ".events.json");
  ASSERT_TRUE(sidecar) << log();
  const auto events = nlohmann::json::parse(*sidecar);
  ASSERT_FALSE(events["cursor_samples"].empty()) << *sidecar;
  EXPECT_NEAR(events["cursor_samples"][0]["x"].get<double>(), k_pointer_x, 1) << *sidecar;
  EXPECT_NEAR(events["cursor_samples"][0]["y"].get<double>(), k_pointer_y, 1) << *sidecar;
}

// The compositor sends a picture only when the screen changes: on a still screen (only the
// floating bar's clock ticks) the recorder repeats the last picture and the video still lasts as
// long as the recording did.
TEST_F(WaylandRecording, AStillScreenStillGivesARealTimeFile) {
  ASSERT_NO_FATAL_FAILURE(start({.still = true, .settings = {{"minimize_to_tray_on_record", true}}}));
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto asked = SteadyClock::now();
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  const auto began = SteadyClock::now();
  std::this_thread::sleep_for(4s);
  const double wall_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
  // The main window went to the tray: Stop comes from the tray's place, the hotkey's command.
  ASSERT_EQ(page("window.ipc.postMessage(JSON.stringify({action: 'stop_record'})), 'sent'"), "sent");
  ASSERT_TRUE(wait_for_log("tavrino: status Saved: ")) << log();
  const double outer_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  const double duration_ms = std::stod(find_stream(*probe, "video").value("duration", "0")) * 1000;
  EXPECT_NEAR(duration_ms, static_cast<double>(recorder_said(log(), "active_ms")), 1.5 * 1000 / 30);
  EXPECT_LT(duration_ms, outer_ms + 500);
  EXPECT_GT(duration_ms, wall_ms - 1000);
  // Most frames repeated the one before; every slot of the time has a frame.
  const long frames = recorder_said(log(), "frames"), repeats = recorder_said(log(), "repeats");
  EXPECT_GT(repeats, frames / 2) << log();
  EXPECT_EQ(recorder_said(log(), "missed"), 0) << log();
}

// The person cancels the desktop's question, or the desktop cannot share: no file, and the status
// line says so.
TEST_F(WaylandRecording, AnsweredNoRecordsNothingAndSaysWhy) {
  struct Case {
    const char* mode;
    std::string status;
  };
  const Case cases[] = {
      {"cancel", "Screen sharing was cancelled: nothing was recorded."},
      {"fail", "The desktop refused to share the screen."},
  };
  ASSERT_NO_FATAL_FAILURE(start({.backend_mode = "cancel"}));
  ASSERT_NO_FATAL_FAILURE(launch());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(desktop->set_backend_mode(c.mode));
    ASSERT_TRUE(click("#rec-btn"));
    EXPECT_EQ(page("__q.text('#status-line') === " + js(c.status) + " ? 'yes' : ''"), "yes") << log();
    EXPECT_EQ(page("__q.text('#rec-btn') === 'Record' ? 'yes' : ''"), "yes");
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(log().find("tavrino: recording "), std::string::npos);
  }
}

// A desktop without the portal, or whose portal has no screen-cast backend: the status line
// names what to install.
TEST_F(WaylandRecording, AMissingPortalOrBackendIsNamed) {
  using Portal = WaylandSession::Options::Portal;
  struct Case {
    Portal portal;
    std::string status_start;
  };
  const Case cases[] = {
      {Portal::none, "Recording on Wayland needs xdg-desktop-portal and the desktop's portal backend"},
      {Portal::without_backend, "The desktop portal offers no screen sharing: install the desktop's portal backend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_start);
    ASSERT_NO_FATAL_FAILURE(start({.portal = c.portal}));
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(click("#rec-btn"));
    EXPECT_EQ(page("(__q.text('#status-line') || '').startsWith(" + js(c.status_start) + ") ? 'yes' : ''"), "yes")
        << log();
    EXPECT_TRUE(fs::is_empty(out));
    TearDown();
    proc.reset();
    window.reset();
    desktop.reset();
  }
}

// The desktop ends the sharing mid-recording ("stop sharing", or a monitor whose configuration
// changes, which ends mutter's casts of it): the recording stops, its file is kept and plays to
// that moment, and the status line says why.
class SharingEnded : public WaylandRecording, public ::testing::WithParamInterface<bool> {};

TEST_P(SharingEnded, KeepsTheFile) {
  const bool rotate = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  std::this_thread::sleep_for(2s);
  if (rotate) ASSERT_TRUE(desktop->rotate_monitor(true));
  else ASSERT_EQ(desktop->close_cast_sessions().value_or(0), 1u);
  const std::string saved =
      "tavrino: status Saved: " + video.filename().string() + " (screen sharing was stopped by the desktop)";
  ASSERT_TRUE(wait_for_log(saved)) << log();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  const double duration = std::stod(find_stream(*probe, "video").value("duration", "0"));
  // To the moment the sharing ended, on the recorder's clock: the first picture may come well
  // after the file appeared on a busy machine, so the test's own two seconds are only a bound.
  EXPECT_NEAR(duration * 1000, static_cast<double>(recorder_said(log(), "active_ms")), 1.5 * 1000 / 30) << log();
  EXPECT_GT(duration, 1.0);
  EXPECT_LT(duration, 10.0);
  auto frames = for_each_video_frame(video, [](const RgbFrame&) {});
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_GT(*frames, 30);
  auto cfg = nlohmann::json::parse(read_text_file(config_file()).value_or("{}"));
  EXPECT_EQ(cfg["recent_files"][0], video.string());
}

INSTANTIATE_TEST_SUITE_P(ByTheDesktop, SharingEnded, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MonitorReconfigured" : "StopSharing"; });

// The desktop asks once: the restore token kept in the settings spares the second question.
TEST_F(WaylandRecording, TheRestoreTokenSparesTheSecondQuestion) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(launch());
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(start_recording().empty()) << log();
    ASSERT_TRUE(stop_recording()) << log();
  }
  auto counts = desktop->backend_counts();
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->dialogs, 1u);
  EXPECT_EQ(counts->restored, 1u);
  auto cfg = nlohmann::json::parse(read_text_file(config_file()).value_or("{}"));
  EXPECT_FALSE(cfg["screencast_restore_tokens"]["monitor"].get<std::string>().empty());
  EXPECT_EQ(cfg["recent_files"].size(), 2u);
}

// A region is cut from the monitor the desktop shares: its pixels, and the band's moving square
// inside it.
TEST_F(WaylandRecording, ARegionIsCutFromTheSharedMonitor) {
  ASSERT_NO_FATAL_FAILURE(start({.settings = {{"capture_mode", "region"},
                                              {"region", {{"x", 800}, {"y", 560}, {"width", 320}, {"height", 160}}}}}));
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(stop_recording()) << log();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  const auto v = find_stream(*probe, "video");
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"], 160);
  // Rows 0..95 are the window above its band (monitor rows 560..655; the floating bar covers the
  // first 60, as the compositor's picture holds every window); the band starts at row 96.
  const Rgb8 background = rgb_from_hex(k_background), square = rgb_from_hex(k_square);
  int frames = 0, top_ok = 0;
  std::set<int> square_at;
  ASSERT_TRUE(for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    top_ok += near(f.at(10, 80), background) && near(f.at(310, 80), background);
    for (int x = 0; x < f.width; ++x)
      if (near(f.at(x, 130), square)) {
        square_at.insert(x);
        break;
      }
  }));
  EXPECT_EQ(top_ok, frames);
  EXPECT_GE(square_at.size(), 2u) << "the square crosses the region";
}

// A window through the portal's picker (the test backend takes the focused one): the window's
// own picture, without what covers it or lies beside it.
TEST_F(WaylandRecording, AWindowRecordingShowsThatWindowOnly) {
  ASSERT_NO_FATAL_FAILURE(start({.settings = {{"capture_mode", "window"}}}));
  ASSERT_NO_FATAL_FAILURE(launch());
  // Opened after the program, so it is the focused window.
  WaylandWindow::Options w;
  w.colors = {"3050e0"};
  w.width = 640;
  w.height = 400;
  w.title = "picked";
  WaylandWindow picked(*desktop, w);
  ASSERT_TRUE(picked.ready()) << picked.failure();
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(stop_recording()) << log();
  const Rgb8 blue = rgb_from_hex("3050e0"), green = rgb_from_hex(k_background);
  int frames = 0, shows_window = 0, shows_other = 0;
  ASSERT_TRUE(for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    // Inside the window, away from its band; the fullscreen window behind it never shows.
    shows_window += near(f.at(20, 20), blue) && near(f.at(picked.width() - 20, picked.height() / 2), blue);
    for (int y = 0; y < f.height; y += 16)
      for (int x = 0; x < f.width; x += 16) shows_other += near(f.at(x, y), green);
  }));
  EXPECT_EQ(shows_window, frames);
  EXPECT_EQ(shows_other, 0);
}

// Every monitor at once: the streams side by side at their places, one frame.
TEST_F(WaylandRecording, AllDisplaysComposeTheMonitorsSideBySide) {
  ASSERT_NO_FATAL_FAILURE(start({.monitors = 2, .settings = {{"screen_index", -1}}}));
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  EXPECT_EQ(status_line(), "Recording what the desktop shares: 2 monitor(s) 1280×720 (0,0) 1280×720 (1280,0)");
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(stop_recording()) << log();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  const auto v = find_stream(*probe, "video");
  EXPECT_EQ(v["width"], 2560);
  EXPECT_EQ(v["height"], 720);
  // The window fills one monitor; the other shows the compositor's own empty background.
  const Rgb8 background = rgb_from_hex(k_background);
  int left = 0, right = 0, frames = 0;
  ASSERT_TRUE(for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    left += near(f.at(1200, 300), background);
    right += near(f.at(2500, 300), background);
  }));
  EXPECT_TRUE((left == frames && right == 0) || (right == frames && left == 0)) << left << " " << right << " of " << frames;
}

// The teleprompter on the monitor a recording shows would be in the video: the page offers to
// move it to the other monitor, and the recording of the first then shows no teleprompter.
TEST_F(WaylandRecording, TheTeleprompterMovesOffTheRecordedMonitor) {
  ASSERT_NO_FATAL_FAILURE(start({.monitors = 2, .settings = {{"teleprompter_enabled", true},
                                                              {"teleprompter_text", "Hello from the script"},
                                                              {"screen_index", 0}}}));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_log("tavrino: teleprompter shown")) << log();
  const std::string offer = page(
      "(!document.querySelector('#wl-notice').hidden && !document.querySelector('#wl-move-tp').hidden) ? "
      "__q.text('#wl-move-tp') : ''");
  ASSERT_TRUE(offer.starts_with("Move the teleprompter to ")) << offer << log();
  ASSERT_TRUE(click("#wl-move-tp"));
  ASSERT_TRUE(wait_for_log("tavrino: teleprompter moved to monitor 1")) << log();
  ASSERT_TRUE(wait_for_log("tavrino: teleprompter placed 1328,48")) << log();
  // Nothing of it is left where the recording looks: the notice speaks of the bar alone.
  EXPECT_EQ(page("document.querySelector('#wl-move-tp').hidden ? __q.text('#wl-notice-text') : ''"),
            "On Wayland the desktop shares every window on the screen: the recording bar will be in this video.");
  auto cfg = nlohmann::json::parse(read_text_file(config_file()).value_or("{}"));
  EXPECT_EQ(cfg["teleprompter_bounds"]["x"], 1328);

  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(stop_recording()) << log();
  // Where the teleprompter stood before (the canvas under its bar at 240,48), the window shows.
  const Rgb8 background = rgb_from_hex(k_background);
  int frames = 0, clear = 0;
  ASSERT_TRUE(for_each_video_frame(video, [&](const RgbFrame& f) {
    ++frames;
    EXPECT_EQ(f.width, 1280);
    int ok = 0, n = 0;
    for (int x = 720; x < 860; x += 10, ++n) ok += near(f.at(x, 150), background);
    clear += ok == n;
  }));
  EXPECT_EQ(clear, frames);
}

// Without XWayland the program runs as a Wayland client and still records the screen.
TEST_F(WaylandRecording, WithoutXWaylandItStartsAndRecords) {
  ASSERT_NO_FATAL_FAILURE(start({.xwayland = false}));
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto asked = SteadyClock::now();
  const fs::path video = start_recording();
  ASSERT_FALSE(video.empty()) << log();
  const auto began = SteadyClock::now();
  std::this_thread::sleep_for(3s);
  const double wall_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
  ASSERT_TRUE(stop_recording()) << log();
  const double outer_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
  expect_window_recorded(video, log(), wall_ms, outer_ms, 1280, 720);
}

}  // namespace
}  // namespace tavrino::test
