// Whole recordings with the real binary: hotkeys on a private Xvfb, sound from a private
// PulseAudio, files checked with ffprobe and by decoding.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>

#include "app_harness.hpp"
#include "support/ffprobe.hpp"
#include "support/pulse_session.hpp"
#include "support/signal.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    app = std::make_unique<AppHarness>(x, pulse.env());
    out = app->config_dir().parent_path().parent_path() / "out";
  }

  void start_app(nlohmann::json cfg) {
    cfg["output_dir"] = out.string();
    cfg["open_editor_after_stop"] = false;
    cfg["minimize_to_tray_on_record"] = false;
    if (!cfg.contains("countdown_seconds")) cfg["countdown_seconds"] = 0;
    app->write_config(cfg.dump());
    proc = app->launch();
    ASSERT_NE(app->wait_for_main_window(), 0u) << app->log();
    ASSERT_TRUE(app->wait_for_log("command ready")) << app->log();
  }

  void key(const char* combo) { ASSERT_EQ(x.run({"xdotool", "key", combo}), 0); }
  void click_at(int px, int py, int button) {
    ASSERT_EQ(x.run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", std::to_string(button)}), 0);
  }

  // Starts by hotkey and returns the file being written: the path of this recording's own trace
  // line, which may come well after the key on a busy machine.
  std::filesystem::path start_recording(std::chrono::milliseconds countdown_wait = 5s) {
    const std::string started = "tavrino: recording ";
    const std::size_t before = count_of(app->log(), started);
    key("ctrl+shift+F9");
    EXPECT_TRUE(wait_until([&] { return count_of(app->log(), started) > before; }, countdown_wait)) << app->log();
    std::smatch m;
    std::string log = app->log();
    std::regex re("tavrino: recording ([^\n]+)\n");
    std::string::const_iterator from = log.cbegin();
    std::filesystem::path last;
    while (std::regex_search(from, log.cend(), m, re)) {
      last = m[1].str();
      from = m[0].second;
    }
    return last;
  }

  static std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  }

  // Stops by hotkey and waits for this recording's own "Saved" status.
  void stop_recording() {
    const std::string saved = "tavrino: status Saved: ";
    const std::size_t before = count_of(app->log(), saved);
    key("ctrl+shift+F9");
    ASSERT_TRUE(wait_until([&] { return count_of(app->log(), saved) > before; }, 20s)) << app->log();
  }

  // Stops by hotkey and gives the status line the stop ends with, in whatever language.
  std::string stop_for_status() {
    const std::string status = "tavrino: status ";
    const std::size_t before = count_of(app->log(), status);
    key("ctrl+shift+F9");
    std::string line;
    EXPECT_TRUE(wait_until(
        [&] {
          const std::string log = app->log();
          std::size_t at = std::string::npos;
          for (std::size_t n = 0, from = 0; n <= before; ++n, from = at + 1)
            if ((at = log.find(status, from)) == std::string::npos) return false;
          const std::size_t end = log.find('\n', at);
          if (end == std::string::npos) return false;
          line = log.substr(at + status.size(), end - at - status.size());
          return true;
        },
        20s))
        << app->log();
    return line;
  }

  // A number from the recorder's closing trace line of its last recording ("missed", "active_ms",
  // "video_ms", "paused_ms", "frames").
  long recorder_said(const std::string& key) {
    const std::string log = app->log();
    long n = -1;
    std::regex re("recorder .*\\b" + key + "=([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      n = std::stol((*it)[1].str());
    return n;
  }

  // Frames the recorder says it wrote in its last recording.
  long frames_written() {
    std::smatch m;
    const std::string log = app->log();
    long n = -1;
    std::regex re("recorder frames=([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
      n = std::stol((*it)[1].str());
    return n;
  }

  // The settings are saved just after the status is set: wait for them.
  bool saved_in_recent_files(const std::filesystem::path& video) {
    return wait_until([&] { return saved_config()["recent_files"] == nlohmann::json::array({video.string()}); }, 10s);
  }
  nlohmann::json saved_config() { return nlohmann::json::parse(read_text_file(app->config_file()).value_or("null")); }
  nlohmann::json sidecar(const std::filesystem::path& video) {
    auto text = read_text_file(video.string() + ".events.json");
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  // A finished file ends with the fragment index (mfra, closed by its 16-byte mfro box); a file
  // cut off mid-recording ends with its last fragment.
  static bool finalized(const std::filesystem::path& video) {
    auto bytes = read_text_file(video);
    return bytes && bytes->size() > 16 && bytes->compare(bytes->size() - 12, 4, "mfro") == 0;
  }

  // Waits until the recorder has put its first fragment into the file.
  bool wait_for_frames(const std::filesystem::path& video) {
    return wait_until([&] {
      std::error_code ec;
      return std::filesystem::file_size(video, ec) > 4096 && !ec;
    }, 20s);
  }

  static long frames_of(const nlohmann::json& probe) {
    auto v = find_stream(probe, "video");
    return v.is_object() ? std::stol(v.value("nb_read_frames", "-1")) : -1;
  }

  XvfbSession x{{.width = 1280, .height = 720}};
  PulseSession pulse;
  std::unique_ptr<AppHarness> app;
  std::unique_ptr<ChildProcess> proc;
  std::filesystem::path out;
};

class HotkeyRecording : public Recording, public ::testing::WithParamInterface<int> {};

TEST_P(HotkeyRecording, ThreeSecondsToAFinishedFile) {
  start_app({{"countdown_seconds", GetParam()}});
  auto video = start_recording(std::chrono::seconds(GetParam() + 5));
  std::this_thread::sleep_for(3s);
  stop_recording();

  EXPECT_TRUE(std::regex_match(video.filename().string(), std::regex(R"(Tavrino_\d{8}_\d{6}\.mp4)"))) << video;
  EXPECT_EQ(video.parent_path(), out);
  auto probe = probe_media(video);
  ASSERT_TRUE(probe) << video;
  auto v = find_stream(*probe, "video");
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("width", 0), 1280);
  EXPECT_EQ(v.value("height", 0), 720);
  EXPECT_EQ(v.value("r_frame_rate", ""), "30/1");
  auto events = sidecar(video);  // the click overlay is on by default, so a sidecar is written
  ASSERT_TRUE(events.is_object());
  // Every frame written is in the file, and the file, its sidecar and the recorder's own clock of
  // active time agree on how long the recording lasted.
  const long written = frames_written();
  EXPECT_NEAR(static_cast<double>(frames_of(*probe)), static_cast<double>(written), 1.0);
  const double recorded_s = events["duration_ms"].get<double>() / 1000.0;
  EXPECT_GT(recorded_s, 2.8);
  EXPECT_NEAR(std::stod(v.value("duration", "0")), recorded_s, 1.5 / 30);
  EXPECT_NEAR(recorder_said("active_ms") / 1000.0, recorded_s, 1.5 / 30);
  EXPECT_EQ(written + recorder_said("missed"), std::lround(recorded_s * 30));
  EXPECT_TRUE(app->log().find("status Saved: " + video.filename().string()) != std::string::npos);
  EXPECT_EQ(saved_config()["recent_files"], nlohmann::json::array({video.string()}));
}

INSTANTIATE_TEST_SUITE_P(Countdown, HotkeyRecording, ::testing::Values(0, 3));

struct MixCase {
  const char* name;
  const char* audio_device;
  bool expect_mic;
  friend void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }
};

class SoundMix : public Recording, public ::testing::WithParamInterface<MixCase> {};

TEST_P(SoundMix, SpeakersAndMicrophoneMixed) {
  TempDir tones;
  write_tone_wav(tones.path() / "1k.wav", 1000, 2.5, 48000, 2, 0.3);
  write_tone_wav(tones.path() / "440.wav", 440, 2.5, 48000, 1, 0.3);
  start_app({{"audio_device", GetParam().audio_device}});
  auto video = start_recording();
  std::this_thread::sleep_for(700ms);  // both streams connected
  auto speakers = pulse.play("speakers", tones.path() / "1k.wav");
  auto mic = pulse.play("micsink", tones.path() / "440.wav");
  std::this_thread::sleep_for(2500ms);
  stop_recording();

  auto pcm = decode_audio(video, 1);
  ASSERT_TRUE(pcm && pcm->size() > 48000) << "no audio track";
  // The middle second of the tones.
  std::vector<double> x(pcm->begin() + static_cast<long>(pcm->size() / 2 - 24000),
                        pcm->begin() + static_cast<long>(pcm->size() / 2 + 24000));
  for (auto& v : x) v /= 32768.0;
  const double p1k = goertzel_power(x, 1000), p440 = goertzel_power(x, 440), floor = goertzel_power(x, 2500);
  EXPECT_GT(p1k, 100 * floor);
  if (GetParam().expect_mic) EXPECT_GT(p440, 100 * floor);
  else EXPECT_LT(p440, p1k / 1000);
}

INSTANTIATE_TEST_SUITE_P(Devices, SoundMix,
                         ::testing::Values(MixCase{"WithMicrophone", "testmic", true},
                                           MixCase{"SpeakersOnly", "", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A chosen microphone that is gone (unplugged, renamed): the default input is recorded in its
// place, and the status says which.
struct StandInCase {
  const char* name;
  const char* language;
  const char* default_source;
  const char* sink;  // what feeds the input that stands in
  const char* saved;
  const char* status_after_name;
  friend void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }
};

class MicrophoneStandIn : public Recording, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(MicrophoneStandIn, TheDefaultInputIsRecordedAndTheStatusSaysSo) {
  const StandInCase& c = GetParam();
  ASSERT_EQ(pulse.pactl({"set-default-source", c.default_source}), 0);
  TempDir tones;
  write_tone_wav(tones.path() / "440.wav", 440, 2.5, 48000, 1, 0.3);
  start_app({{"audio_device", "Unplugged Headset"}, {"record_system_audio", false}, {"language", c.language}});
  auto video = start_recording();
  std::this_thread::sleep_for(700ms);  // the stream connected
  auto voice = pulse.play(c.sink, tones.path() / "440.wav");
  std::this_thread::sleep_for(2500ms);
  const std::string status = stop_for_status();
  EXPECT_EQ(status, c.saved + video.filename().string() + c.status_after_name);

  auto pcm = decode_audio(video, 1);
  ASSERT_TRUE(pcm && pcm->size() > 48000) << "no audio track";
  std::vector<double> x(pcm->begin() + static_cast<long>(pcm->size() / 2 - 24000),
                        pcm->begin() + static_cast<long>(pcm->size() / 2 + 24000));
  for (auto& v : x) v /= 32768.0;
  EXPECT_GT(goertzel_power(x, 440), 100 * goertzel_power(x, 2500));
  EXPECT_TRUE(saved_in_recent_files(video)) << saved_config().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, MicrophoneStandIn,
    ::testing::Values(
        StandInCase{"English", "en", "mic", "micsink", "Saved: ",
                    " The chosen microphone was not found; recorded from the default one: TestMic."},
        StandInCase{"Vietnamese", "vi", "usbmic", "usbsink", "Đã lưu: ",
                    " Không tìm thấy micro đã chọn; đã ghi bằng micro mặc định: USB Headset Mic."}),
    [](const auto& i) { return std::string(i.param.name); });

// Sound asked for that cannot be recorded at all: the file is saved without it, and the status
// says which sound it lacks.
struct NoSoundCase {
  const char* name;
  enum { monitor_default, no_input, no_server } server;
  bool system_sound;
  const char* status_after_name;
  friend void PrintTo(const NoSoundCase& c, std::ostream* os) { *os << c.name; }
};

class NoSoundDevice : public Recording, public ::testing::WithParamInterface<NoSoundCase> {};

TEST_P(NoSoundDevice, TheFileIsSavedWithoutItAndTheStatusSaysSo) {
  const NoSoundCase& c = GetParam();
  TempDir elsewhere;
  switch (c.server) {
    case NoSoundCase::monitor_default:  // the inputs are there, but none is the default
      ASSERT_EQ(pulse.pactl({"set-default-source", "speakers.monitor"}), 0);
      break;
    case NoSoundCase::no_input:
      ASSERT_EQ(pulse.pactl({"unload-module", "module-remap-source"}), 0);
      break;
    case NoSoundCase::no_server:
      app->env["PULSE_SERVER"] = "unix:" + (elsewhere.path() / "native").string();
      break;
  }
  start_app({{"audio_device", "Unplugged Headset"}, {"record_system_audio", c.system_sound}});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video)) << app->log();
  EXPECT_EQ(stop_for_status(), "Saved: " + video.filename().string() + c.status_after_name);
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  EXPECT_GT(frames_of(*probe), 0);
  EXPECT_TRUE(find_stream(*probe, "audio").is_null());
  EXPECT_TRUE(saved_in_recent_files(video)) << saved_config().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Missing, NoSoundDevice,
    ::testing::Values(NoSoundCase{"NoDefaultInput", NoSoundCase::monitor_default, false,
                                  " No microphone could be recorded: the file has no microphone sound."},
                      NoSoundCase{"NoInputDevice", NoSoundCase::no_input, false,
                                  " No microphone could be recorded: the file has no microphone sound."},
                      NoSoundCase{"NoSoundServer", NoSoundCase::no_server, true,
                                  " No microphone could be recorded: the file has no microphone sound."
                                  " System sound could not be recorded: the file has no system sound."}),
    [](const auto& i) { return std::string(i.param.name); });

// Audio writes that fail lose their sound only: the video is saved, plays, and the status warns.
TEST_F(Recording, FailedAudioWritesAreReportedAndTheVideoKept) {
  app->env["TAVRINO_TEST_AUDIO_WRITE_FAULT"] = "Input/output error (0x00000005)";
  start_app({});
  auto video = start_recording();
  // The file gets no fragment yet: the muxer holds the video back while it waits for sound.
  ASSERT_TRUE(app->wait_for_log("tavrino: floating bar shows 00:02")) << app->log();
  EXPECT_EQ(stop_for_status(), "Saved: " + video.filename().string() +
                                   " Some sound could not be written to the file: WriteSample(audio) failed: "
                                   "Input/output error (0x00000005)");
  EXPECT_GT(recorder_said("audio_write_failures"), 0);
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  EXPECT_GT(frames_of(*probe), 20);
  EXPECT_TRUE(finalized(video));
  EXPECT_TRUE(saved_in_recent_files(video)) << saved_config().dump();
}

// A sidecar that cannot be written (a folder stands at its path): the video is saved and plays,
// and the status says the automatic-zoom data is lost.
TEST_F(Recording, AnUnwritableSidecarIsReportedAndTheVideoKept) {
  // Whatever second the recording gets its name in, its sidecar's path is taken by a folder.
  std::filesystem::create_directories(out);
  const std::time_t now = std::time(nullptr);
  for (int i = -2; i < 60; ++i) {
    std::time_t t = now + i;
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "Tavrino_%Y%m%d_%H%M%S.mp4.events.json", &local);
    std::filesystem::create_directory(out / name);
  }
  start_app({{"auto_zoom_enabled", true}});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video)) << app->log();
  click_at(100, 100, 1);
  EXPECT_EQ(stop_for_status(), "Saved: " + video.filename().string() +
                                   " The clicks and cursor for automatic zoom could not be saved: "
                                   "Is a directory (0x00000015)");
  EXPECT_TRUE(std::filesystem::is_directory(video.string() + ".events.json"));
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  EXPECT_GT(frames_of(*probe), 0);
  EXPECT_TRUE(finalized(video));
  EXPECT_TRUE(saved_in_recent_files(video)) << saved_config().dump();
}

TEST_F(Recording, PauseLeavesTheStretchOutOfFileAndClicks) {
  start_app({});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video));
  click_at(200, 150, 1);
  const auto first_click = SteadyClock::now();
  const auto pause_pressed = SteadyClock::now();
  key("ctrl+shift+F8");
  ASSERT_TRUE(app->wait_for_log("tavrino: paused", 10s));
  std::this_thread::sleep_for(500ms);
  click_at(300, 300, 1);  // while paused: not stored
  std::this_thread::sleep_for(1500ms);
  key("ctrl+shift+F8");
  ASSERT_TRUE(app->wait_for_log("tavrino: resumed", 10s));
  const auto resumed_seen = SteadyClock::now();
  std::this_thread::sleep_for(700ms);
  click_at(640, 360, 3);
  const auto second_click = SteadyClock::now();
  std::this_thread::sleep_for(800ms);
  stop_recording();

  // The recorder's own account: at least the two seconds the test waited between the hotkeys
  // were paused, and no more than the time from pressing pause to seeing the resume.
  const double paused_ms = static_cast<double>(recorder_said("paused_ms"));
  EXPECT_GT(paused_ms, 2000 - 100);
  const double pause_to_resume_ms = std::chrono::duration<double, std::milli>(resumed_seen - pause_pressed).count();
  EXPECT_LT(paused_ms, pause_to_resume_ms + 200);
  // The file leaves the pause out: it lasts as long as the active time.
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  const double file_ms = 1000 * std::stod(find_stream(*probe, "video").value("duration", "0"));
  auto events = sidecar(video);
  EXPECT_NEAR(file_ms, events["duration_ms"].get<double>(), 1.5 * 1000 / 30);
  EXPECT_NEAR(file_ms, static_cast<double>(recorder_said("active_ms")), 1.5 * 1000 / 30);

  ASSERT_EQ(events["clicks"].size(), 2u) << events.dump();
  const auto& c1 = events["clicks"][0];
  const auto& c2 = events["clicks"][1];
  EXPECT_EQ(c1["button"], "left");
  EXPECT_EQ(c1["x"].get<double>(), 200.0);
  EXPECT_EQ(c1["y"].get<double>(), 150.0);
  EXPECT_EQ(c2["button"], "right");
  EXPECT_EQ(c2["x"].get<double>(), 640.0);
  // Between the clicks the paused stretch is left out. xdotool's own delivery varies on a busy
  // machine, hence the generous margin; a pause that was kept would be two seconds off.
  const double wall_between = std::chrono::duration<double, std::milli>(second_click - first_click).count();
  const double logged_between = c2["t_ms"].get<double>() - c1["t_ms"].get<double>();
  EXPECT_NEAR(logged_between, wall_between - paused_ms, 700);
}

TEST_F(Recording, AMachineThatFallsBehindStillGivesARealTimeFile) {
  // Every frame takes 50 ms at 30 fps: about a third of the frame slots cannot be filled.
  app = std::make_unique<AppHarness>(x, [&] {
    auto env = pulse.env();
    env["TAVRINO_TEST_FRAME_DELAY_MS"] = "50";
    return env;
  }());
  start_app({{"auto_zoom_enabled", true}});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video));
  click_at(400, 300, 1);
  std::this_thread::sleep_for(2s);
  click_at(500, 300, 1);
  std::this_thread::sleep_for(500ms);
  stop_recording();

  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  const double file_ms = 1000 * std::stod(find_stream(*probe, "video").value("duration", "0"));
  const double active_ms = static_cast<double>(recorder_said("active_ms"));
  // The file lasts as long as the recording did, not frames x 33 ms (the last frame may have
  // been one of the slow ones).
  EXPECT_NEAR(file_ms, active_ms, 3 * 1000 / 30.0);
  EXPECT_GT(recorder_said("missed"), 0);
  EXPECT_LT(frames_of(*probe), std::lround(active_ms * 30 / 1000) - 5);
  // The clicks land at their times in the file: a video that played fast would put the second
  // click past the end of the video.
  auto events = sidecar(video);
  ASSERT_EQ(events["clicks"].size(), 2u);
  EXPECT_LT(events["clicks"][1]["t_ms"].get<double>(), file_ms);
  EXPECT_NEAR(events["duration_ms"].get<double>(), file_ms, 2 * 1000 / 30.0);
}

TEST_F(Recording, ClicksAtKnownPlacesAndTimes) {
  start_app({});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video));
  const auto a0 = SteadyClock::now();
  click_at(100, 80, 1);
  const auto a1 = SteadyClock::now();
  std::this_thread::sleep_for(2s);
  const auto b0 = SteadyClock::now();
  click_at(900, 600, 2);
  const auto b1 = SteadyClock::now();
  std::this_thread::sleep_for(300ms);
  stop_recording();

  auto events = sidecar(video);
  ASSERT_EQ(events["clicks"].size(), 2u) << events.dump();
  EXPECT_EQ(events["clicks"][0]["button"], "left");
  EXPECT_EQ(events["clicks"][1]["button"], "middle");
  EXPECT_EQ(events["clicks"][1]["x"].get<double>(), 900.0);
  EXPECT_EQ(events["clicks"][1]["y"].get<double>(), 600.0);
  // xdotool returns once the click is sent, so each click lies between the two readings; its
  // delivery to the recorder may lag on a busy machine, hence the margin (still far from a
  // clock in the wrong unit or one that stood still).
  const double logged = events["clicks"][1]["t_ms"].get<double>() - events["clicks"][0]["t_ms"].get<double>();
  const double lo = std::chrono::duration<double, std::milli>(b0 - a1).count();
  const double hi = std::chrono::duration<double, std::milli>(b1 - a0).count();
  EXPECT_GT(logged, lo - 600);
  EXPECT_LT(logged, hi + 600);
  EXPECT_EQ(events["origin_x"], 0);
  EXPECT_EQ(events["width"], 1280);
}

TEST_F(Recording, SidecarOnlyWhenAskedForOrClicked) {
  start_app({{"show_click_overlay", false}, {"auto_zoom_enabled", false}});
  auto quiet = start_recording();
  std::this_thread::sleep_for(1s);
  stop_recording();
  EXPECT_TRUE(std::filesystem::exists(quiet));
  EXPECT_FALSE(std::filesystem::exists(quiet.string() + ".events.json"));

  std::this_thread::sleep_for(1100ms);  // a new second, a new name
  auto clicked = start_recording();
  // Clicks count from the recorder's first frame on: wait for its second start, however slowly
  // it comes on a busy machine.
  ASSERT_TRUE(wait_until([&] { return count_of(app->log(), "tavrino: recorder started") == 2; }, 20s)) << app->log();
  click_at(10, 10, 1);
  std::this_thread::sleep_for(500ms);
  stop_recording();
  auto events = sidecar(clicked);
  ASSERT_TRUE(events.is_object()) << app->log();
  EXPECT_EQ(events["clicks"].size(), 1u);
}

TEST_F(Recording, StillCursorGivesOneSample) {
  ASSERT_EQ(x.run({"xdotool", "mousemove", "321", "123"}), 0);
  start_app({{"auto_zoom_enabled", true}});
  auto video = start_recording();
  std::this_thread::sleep_for(1500ms);
  stop_recording();
  auto events = sidecar(video);
  ASSERT_EQ(events["cursor_samples"].size(), 1u) << events.dump();
  EXPECT_EQ(events["cursor_samples"][0]["x"].get<double>(), 321.0);
  EXPECT_LT(events["cursor_samples"][0]["t_ms"].get<double>(), 100.0);
}

TEST_F(Recording, AutoStopAfterOneMinuteOfFrames) {
  // Unpaced, the frames come as fast as they are made; the timestamps and the stop rule are the
  // same as in real time, so a minute of video ends after 1801 frames without a minute's wait.
  app = std::make_unique<AppHarness>(x, [&] {
    auto env = pulse.env();
    env["TAVRINO_TEST_UNPACED"] = "1";
    return env;
  }());
  start_app({{"auto_stop_minutes", 1},
             {"capture_mode", "region"},
             {"region", {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}}}});
  auto video = start_recording();
  ASSERT_TRUE(app->wait_for_log("tavrino: status Saved: ", 90s)) << app->log();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  EXPECT_EQ(frames_of(*probe), 1801);
  EXPECT_EQ(find_stream(*probe, "video").value("width", 0), 320);
}

TEST_F(Recording, ClosedWindowEndsWithItsErrorAndKeepsThePartialFile) {
  Display* d = x.display();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 400, 300, 0, 0, 0x3366CC);
  XStoreName(d, w, "Target Window");
  XMapWindow(d, w);
  XSync(d, False);
  start_app({{"capture_mode", "window"}, {"target_window_title", "Target"}});
  auto video = start_recording();
  std::this_thread::sleep_for(1500ms);
  XDestroyWindow(d, w);
  XSync(d, False);
  ASSERT_TRUE(app->wait_for_log("tavrino: status WINDOW_CLOSED", 10s)) << app->log();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe) << "the partial file does not play";
  EXPECT_GT(frames_of(*probe), 20);
  EXPECT_EQ(find_stream(*probe, "video").value("width", 0), 400);
  auto cfg = saved_config();
  EXPECT_TRUE(!cfg.is_object() || cfg["recent_files"].empty());
}

TEST_F(Recording, ClosingTheWindowWhileRecordingOnlyHidesIt) {
  start_app({});
  auto win = app->wait_for_main_window();
  auto video = start_recording();
  app->send_close(win);
  ASSERT_TRUE(wait_until([&] { return !x.geometry(win)->viewable; }, 5s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(proc->running());
  stop_recording();
  EXPECT_TRUE(wait_until([&] { return x.geometry(win)->viewable; }, 5s)) << "shown again after the recording";
  auto probe = probe_media(video);
  ASSERT_TRUE(probe);
  EXPECT_GT(frames_of(*probe), 20);
}

TEST_F(Recording, NoWindowToRecord) {
  start_app({{"capture_mode", "window"}, {"language", "vi"}});
  key("ctrl+shift+F9");
  EXPECT_TRUE(app->wait_for_log("tavrino: status Chưa tìm thấy cửa sổ đang mở để quay.", 5s)) << app->log();
  EXPECT_FALSE(std::filesystem::exists(out) && !std::filesystem::is_empty(out));
}

// The remembered window is closed while another is open: nothing is recorded, least of all the
// other window, and the status says why.
TEST_F(Recording, AWindowThatIsGoneIsNotReplacedByAnother) {
  Display* d = x.display();
  Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 400, 300, 0, 0, 0xCC3366);
  XStoreName(d, other, "Private chat");
  XMapWindow(d, other);
  XSync(d, False);
  start_app({{"capture_mode", "window"}, {"target_window_title", "Closed editor"}});
  key("ctrl+shift+F9");
  EXPECT_TRUE(app->wait_for_log("tavrino: status The window picked for recording is no longer open: nothing was "
                                "recorded. Pick a window on the Record tab.\n",
                                5s))
      << app->log();
  EXPECT_EQ(count_of(app->log(), "tavrino: recording "), 0u) << app->log();
  EXPECT_FALSE(std::filesystem::exists(out) && !std::filesystem::is_empty(out));
  XDestroyWindow(d, other);
  XSync(d, False);
}

// A region with no pixel on the screen is refused instead of recording black.
TEST_F(Recording, ARegionOffTheScreenIsRefused) {
  start_app({{"capture_mode", "region"},
             {"language", "vi"},
             {"region", {{"x", 5000}, {"y", 5000}, {"width", 100}, {"height", 100}}}});
  key("ctrl+shift+F9");
  EXPECT_TRUE(app->wait_for_log("tavrino: status Vùng quay nằm ngoài màn hình: không có gì được ghi. Hãy chọn một "
                                "vùng trên màn hình (Ctrl+Shift+F10).\n",
                                5s))
      << app->log();
  EXPECT_EQ(count_of(app->log(), "tavrino: recording "), 0u) << app->log();
  EXPECT_FALSE(std::filesystem::exists(out) && !std::filesystem::is_empty(out));
}

// A region reaching past the screen's corner records the part on the screen, and its bar sits
// whole on the screen.
TEST_F(Recording, ARegionPartlyOffTheScreenRecordsItsVisiblePart) {
  start_app({{"capture_mode", "region"}, {"region", {{"x", -100}, {"y", -100}, {"width", 420}, {"height", 340}}}});
  auto video = start_recording();
  EXPECT_TRUE(app->wait_for_log("floating bar 392x44 at 0,16 over 320x240 at 0,0")) << app->log();
  ASSERT_TRUE(wait_for_frames(video));
  stop_recording();
  auto probe = probe_media(video);
  ASSERT_TRUE(probe) << video;
  EXPECT_EQ(find_stream(*probe, "video").value("width", 0), 320);
  EXPECT_EQ(find_stream(*probe, "video").value("height", 0), 240);
}

TEST_F(Recording, ASecondRecordingInTheSameSecondGetsANumber) {
  // Whatever second the recording starts in, its plain name is already taken.
  std::filesystem::create_directories(out);
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < 8; ++i) {
    std::time_t t = now + i;
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "Tavrino_%Y%m%d_%H%M%S.mp4", &local);
    write_text_file(out / name, "earlier");
  }
  start_app({});
  auto video = start_recording();
  std::this_thread::sleep_for(500ms);
  stop_recording();
  EXPECT_TRUE(std::regex_match(video.filename().string(), std::regex(R"(Tavrino_\d{8}_\d{6}_1\.mp4)"))) << video;
  auto earlier = out / (video.stem().string().substr(0, video.stem().string().size() - 2) + ".mp4");
  EXPECT_EQ(read_text_file(earlier), "earlier");  // never overwritten
}

class EndingSignal : public Recording, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, FinishesTheRecordingBeforeExiting) {
  start_app({});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video)) << app->log();
  ASSERT_EQ(::kill(proc->pid(), GetParam()), 0);
  auto status = proc->wait_exit(30s);
  ASSERT_TRUE(status) << app->log();
  EXPECT_EQ(*status, 0) << app->log();
  EXPECT_TRUE(finalized(video)) << "the file was not finished";
  EXPECT_TRUE(sidecar(video).is_object());
  EXPECT_EQ(saved_config()["recent_files"], nlohmann::json::array({video.string()}));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& i) { return std::string(sigabbrev_np(i.param)); });

TEST_F(Recording, LosingTheDisplayFinishesTheFile) {
  start_app({});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video)) << app->log();
  x.stop_server();
  ASSERT_TRUE(proc->wait_exit(30s)) << app->log();
  EXPECT_TRUE(finalized(video)) << app->log();
  EXPECT_TRUE(probe_media(video));
  EXPECT_TRUE(sidecar(video).is_object());
  EXPECT_EQ(saved_config()["recent_files"], nlohmann::json::array({video.string()})) << app->log();
}

TEST_F(Recording, AFolderDeletedWhileRecordingIsReportedNotSaved) {
  start_app({});
  auto video = start_recording();
  ASSERT_TRUE(wait_for_frames(video)) << app->log();
  std::filesystem::remove_all(out);
  key("ctrl+shift+F9");
  ASSERT_TRUE(app->wait_for_log("tavrino: status The recording could not be saved: its file is gone", 20s))
      << app->log();
  EXPECT_EQ(app->log().find("status Saved: "), std::string::npos);
  auto cfg = saved_config();
  EXPECT_TRUE(!cfg.is_object() || cfg["recent_files"].empty()) << cfg.dump();
}

TEST_F(Recording, AFrozenSoundServerNeverHoldsUpTheMainThread) {
  start_app({{"audio_device", "testmic"}});
  pulse.freeze(true);
  struct Thaw {
    PulseSession& pulse;
    ~Thaw() { pulse.freeze(false); }
  } thaw{pulse};

  auto video = start_recording();
  key("ctrl+shift+F9");
  ASSERT_TRUE(app->wait_for_log("tavrino: stopping", 10s)) << app->log();
  // While the recorder is still waiting for the sound server, the main thread goes on serving.
  key("ctrl+shift+F8");
  ASSERT_TRUE(app->wait_for_log("tavrino: command pause_resume", 10s)) << app->log();
  pulse.freeze(false);
  ASSERT_TRUE(app->wait_for_log("tavrino: status ", 30s)) << app->log();
}

}  // namespace
}  // namespace tavrino::test
