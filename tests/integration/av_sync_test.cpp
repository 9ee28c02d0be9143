// Picture and sound stay together in a recording made by the real binary: a window shows a
// millisecond clock and the speakers play a tone burst every 500 ms of the same clock; the
// recording (system sound, no microphone) is decoded and each burst compared with the frames
// that show its time.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app_harness.hpp"
#include "support/av_stimulus.hpp"
#include "support/pulse_session.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;

struct SyncCase {
  const char* name;
  int fps;
  bool pause;
  friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

class AvSync : public ::testing::TestWithParam<SyncCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    ASSERT_EQ(x.run({"xdotool", "mousemove", "1000", "600"}), 0);  // the cursor stays off the clock
    auto s = AvStimulus::start({.display = x.display_name(), .x = 0, .y = 0, .pulse_server = pulse.server()});
    ASSERT_TRUE(s) << s.error();
    stimulus = std::move(*s);
    app = std::make_unique<AppHarness>(x, pulse.env());
    out = app->config_dir().parent_path().parent_path() / "out";
  }

  void start_app(int fps) {
    nlohmann::json cfg = {{"fps", fps},
                          {"record_system_audio", true},
                          {"audio_device", ""},
                          {"countdown_seconds", 0},
                          {"output_dir", out.string()},
                          {"open_editor_after_stop", false},
                          {"minimize_to_tray_on_record", false}};
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void key(const char* combo) { ASSERT_EQ(x.run({"xdotool", "key", combo}), 0); }

  std::filesystem::path start_recording() {
    key("ctrl+shift+F9");
    EXPECT_TRUE(app->wait_for_log("tavrino: recording ", 10s)) << app->log();
    std::smatch m;
    const std::string log = app->log();
    return std::regex_search(log, m, std::regex("tavrino: recording ([^\n]+)\n")) ? m[1].str() : "";
  }

  void stop_recording() {
    key("ctrl+shift+F9");
    ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 30s)) << app->log();
  }

  // Lets `ms` of stimulus time pass.
  void record_for(double ms) { stimulus->wait_until_ms(stimulus->now_ms() + ms); }

  XvfbSession x{{.width = 1280, .height = 720}};
  PulseSession pulse;
  std::unique_ptr<AvStimulus> stimulus;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  std::filesystem::path out;
};

TEST_P(AvSync, SoundMatchesPictureAndVideoRunsInRealTime) {
  const SyncCase& c = GetParam();
  start_app(c.fps);
  const auto video = start_recording();
  ASSERT_FALSE(video.empty());
  if (c.pause) {
    record_for(3000);
    key("ctrl+shift+F8");
    ASSERT_TRUE(app->wait_for_log("tavrino: paused", 5s)) << app->log();
    record_for(1500);
    key("ctrl+shift+F8");
    ASSERT_TRUE(app->wait_for_log("tavrino: resumed", 5s)) << app->log();
    record_for(3000);
  } else {
    record_for(6000);
  }
  stop_recording();
  // The last bursts have played (and been read back) well before the file was finished.
  const auto bursts = stimulus->bursts();
  const auto stats = stimulus->stats();

  auto m = measure_av_sync(video, bursts);
  ASSERT_TRUE(m) << m.error();
  const std::string report = describe(*m);
  std::cout << "[" << c.name << "] " << report << "  " << describe(stats) << "\n  burst placement errors ms:";
  for (const auto& b : bursts) std::cout << " " << b.index << ":" << b.played_ms - b.scheduled_ms;
  std::cout << "\n";

  ASSERT_GT(m->frames_decoded, 0) << report;
  EXPECT_LE(m->frames_unreadable, m->frames_decoded / 10) << "the clock is not readable in the frames\n" << report;
  EXPECT_EQ(m->frames_backwards, 0) << report;
  ASSERT_EQ(m->stretches.size(), c.pause ? 2u : 1u) << report;
  for (std::size_t j = 0; j < m->stretches.size(); ++j) {
    const AvStretch& s = m->stretches[j];
    SCOPED_TRACE("stretch " + std::to_string(j));
    ASSERT_GE(s.bursts, 3) << "bursts missing from the sound\n" << report;
    EXPECT_LT(std::abs(s.offset_ms), 30.0) << "sound off the picture (positive: late)\n" << report;
    EXPECT_LT(std::max(std::abs(s.offset_min_ms), std::abs(s.offset_max_ms)), 30.0)
        << "sound drifts from the picture\n" << report;
    EXPECT_NEAR(s.slope, 1.0, 0.02) << "video time does not follow real time (above 1: plays fast)\n" << report;
  }
  EXPECT_NEAR(m->video_over_wall(), 1.0, 0.02) << report;
}

INSTANTIATE_TEST_SUITE_P(Rates, AvSync,
                         ::testing::Values(SyncCase{"Fps30", 30, false}, SyncCase{"Fps60", 60, false},
                                           SyncCase{"Fps30PauseResume", 30, true},
                                           SyncCase{"Fps60PauseResume", 60, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tavrino::test
