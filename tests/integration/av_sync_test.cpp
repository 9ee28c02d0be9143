// Picture and sound stay together in a recording made by the real binary: a window shows a
// millisecond clock and the speakers play a tone burst every 500 ms of the same clock; the
// recording (system sound, no microphone) is decoded and each burst compared with the frames
// that show its time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <regex>

#include "app_harness.hpp"
#include "support/av_stimulus.hpp"
#include "support/ffprobe.hpp"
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

  // Frames are placed by when their clock value was on screen and bursts by when they played,
  // so a late repaint or a late burst on a busy machine is not counted against the recorder.
  auto m = measure_av_sync(video, bursts, 0, 0, stimulus->paints());
  ASSERT_TRUE(m) << m.error();
  const std::string report = describe(*m);
  std::cout << "[" << c.name << "] " << report << "  " << describe(stats) << "\n  burst placement errors ms:";
  for (const auto& b : bursts) std::cout << " " << b.index << ":" << b.played_ms - b.scheduled_ms;
  std::cout << "\n";

  ASSERT_GT(m->frames_decoded, 0) << report;
  EXPECT_LE(m->frames_unreadable, m->frames_decoded / 10) << "the clock is not readable in the frames\n" << report;
  EXPECT_EQ(m->frames_backwards, 0) << report;
  EXPECT_EQ(m->frames_unplaced, 0) << report;
  EXPECT_LE(m->frames_stalled, m->frames_decoded / 2) << "too few frames whose time is known\n" << report;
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

// The measurement itself, on a file made with known timing: frame n shows stimulus time
// 1000 + n * 1000 / fps, and burst k starts `sound_late_ms` after the frame time of k * 500 ms.
// Encoded by ffmpeg (libx264, AAC with its priming delay), so decoding, the encoder's delay and
// the sign convention are all checked.
TEST(AvMeasure, KnownFileGivesItsOffsetAndRate) {
  TempDir dir;
  constexpr int fps = 30, frames = 120, rate = 48000;
  constexpr double sound_late_ms = 40, start_ms = 1000;
  {
    std::ofstream video(dir.path() / "v.gray", std::ios::binary);
    std::vector<char> img(static_cast<std::size_t>(kStimulusWidth) * kStimulusHeight);
    for (int n = 0; n < frames; ++n) {
      const auto word = stimulus_word(static_cast<std::uint32_t>(start_ms + n * 1000.0 / fps));
      for (int y = 0; y < kStimulusHeight; ++y)
        for (int x = 0; x < kStimulusWidth; ++x) {
          const int i = (y / kStimulusBlock % 2) * kStimulusColumns + x / kStimulusBlock;
          const bool on = ((word >> i) & 1u) != (y >= 2 * kStimulusBlock);
          img[static_cast<std::size_t>(y) * kStimulusWidth + x] = on ? '\xff' : '\0';
        }
      video.write(img.data(), static_cast<std::streamsize>(img.size()));
    }
  }
  std::vector<StimulusBurst> bursts;
  {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * rate / fps, 0);
    for (int k = 3; k * kBurstIntervalMs < start_ms + frames * 1000.0 / fps - 100; ++k) {
      bursts.push_back({k, k * kBurstIntervalMs, k * kBurstIntervalMs});
      const double at_s = (k * kBurstIntervalMs - start_ms + sound_late_ms) / 1000.0;
      const auto first = static_cast<std::size_t>(std::lround(at_s * rate));
      for (std::size_t i = 0; i < rate * kBurstLengthMs / 1000 && first + i < pcm.size(); ++i)
        pcm[first + i] = static_cast<std::int16_t>(
            16000 * std::sin(2 * std::numbers::pi * burst_frequency(k % kBurstCodes) * static_cast<double>(i) / rate));
    }
    std::ofstream sound(dir.path() / "a.s16", std::ios::binary);
    sound.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  const auto file = dir.path() / "known.mp4";
  ASSERT_TRUE(run_output({"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                          std::to_string(kStimulusWidth) + "x" + std::to_string(kStimulusHeight), "-r",
                          std::to_string(fps), "-i", (dir.path() / "v.gray").string(), "-f", "s16le", "-ar",
                          std::to_string(rate), "-ac", "1", "-i", (dir.path() / "a.s16").string(), "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-ac", "2", file.string()}));

  auto m = measure_av_sync(file, bursts);
  ASSERT_TRUE(m) << m.error();
  const std::string report = describe(*m);
  EXPECT_EQ(m->frames_unreadable, 0) << report;
  ASSERT_EQ(m->stretches.size(), 1u) << report;
  const AvStretch& s = m->stretches[0];
  EXPECT_EQ(s.frames, frames) << report;
  EXPECT_EQ(s.bursts, static_cast<int>(bursts.size())) << report;
  // Frame times are whole milliseconds on screen: up to 1 ms of rounding, and AAC onsets to a
  // millisecond or two.
  EXPECT_NEAR(s.offset_ms, sound_late_ms, 3.0) << report;
  EXPECT_NEAR(s.offset_min_ms, sound_late_ms, 4.0) << report;
  EXPECT_NEAR(s.offset_max_ms, sound_late_ms, 4.0) << report;
  EXPECT_NEAR(s.slope, 1.0, 0.002) << report;
  EXPECT_NEAR(m->video_over_wall(), 1.0, 0.01) << report;
  std::cout << report;
}

}  // namespace
}  // namespace tavrino::test
