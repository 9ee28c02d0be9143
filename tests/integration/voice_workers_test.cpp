// The teleprompter's voice workers on a private PulseAudio server, with tones played into the
// "TestMic" input: the voice-activity gate, speech follow through a real dlopen of an engine
// library (our tone-recognising one, and the real libvosk.so for loading), and every way a
// worker falls back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>

#include "recorder/pulse_capture.hpp"
#include "speech_sync/addon_rules.hpp"
#include "speech_sync/addon_status.hpp"
#include "speech_sync/voice_workers.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PulseSession;
using test::ScopedEnv;
using test::TempDir;
using test::StderrToFile;

constexpr auto k_deadline = 20s;  // generous: a busy 2-core machine

// Everything a worker reported, with the time it arrived.
struct Reports {
  struct Activity {
    bool speaking;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Activity> activity;
  std::vector<std::string> fallbacks;
  std::vector<std::size_t> words;
  int waiting = 0;

  VoiceEvents events() {
    auto note = [this](auto&& update) {
      {
        std::lock_guard lock(mutex);
        update();
      }
      changed.notify_all();
    };
    return VoiceEvents{
        [this, note](bool s) { note([&] { activity.push_back({s, Clock::now()}); }); },
        [this, note](std::string text) { note([&] { fallbacks.push_back(std::move(text)); }); },
        [this, note](std::size_t w) { note([&] { words.push_back(w); }); },
        [this, note] { note([&] { ++waiting; }); },
    };
  }
  // Waits until `done` holds (checked under the lock) or the deadline passes.
  template <typename Pred>
  bool wait(Pred done, std::chrono::milliseconds timeout = k_deadline) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(); });
  }
};

using Segment = test::ToneSegment;
using test::write_tones_wav;

// The fake engine's calls, one a line.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Whatever the engine made was freed, the recogniser before its model.
void expect_all_freed(const fs::path& log) {
  const auto lines = read_lines(log);
  EXPECT_EQ(count_prefix(lines, "model_new ok"), count_prefix(lines, "model_free"));
  EXPECT_EQ(count_prefix(lines, "recognizer_new ok"), count_prefix(lines, "recognizer_free"));
  const auto rec = std::find(lines.begin(), lines.end(), "recognizer_free");
  const auto model = std::find(lines.begin(), lines.end(), "model_free");
  if (rec != lines.end()) {
    EXPECT_LT(rec - lines.begin(), model - lines.begin());
  }
}

// A fresh per-user data folder, where the add-on is installed by hand as the add-on manager
// would leave it.
class AddonFolder {
 public:
  AddonFolder() {
    env_.set("XDG_DATA_HOME", (tmp_.path() / "data").string());
    env_.set("TAVRINO_FAKE_VOSK_LOG", log().string());
    root_ = addon_root();
  }
  const fs::path& root() const { return root_; }
  fs::path log() const { return tmp_.path() / "engine.log"; }
  void install_engine(const fs::path& library) {
    fs::create_directories(engine_dir(root_));
    fs::copy_file(library, engine_library(root_), fs::copy_options::overwrite_existing);
  }
  void install_engine_text(std::string_view text) { test::write_text_file(engine_library(root_), text); }
  // A model folder marked ready, with an extra file (the fake engine's "fail" switches) if any.
  void install_model(const std::string& lang, const std::string& extra = "") {
    const fs::path dir = *model_dir(root_, lang);
    test::write_text_file(dir / "conf" / "model.conf", "");
    if (!extra.empty()) test::write_text_file(dir / extra, "");
  }

 private:
  TempDir tmp_;
  ScopedEnv env_;
  fs::path root_;
};

class VoiceWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
    env_.set("PULSE_SERVER", pulse_.server());
    env_.set("PULSE_COOKIE", pulse_.cookie());
  }

  // Streams recording the "TestMic" input (the workers' and the witness's).
  std::size_t recording_streams() {
    const auto sources = recording_sources();
    return static_cast<std::size_t>(std::count(sources.begin(), sources.end(), "mic"));
  }
  // The names of the sources those streams record.
  std::vector<std::string> recording_sources() {
    std::map<std::string, std::string> names;  // index -> name
    for (const auto& row : pactl_rows({"list", "short", "sources"}))
      if (row.size() >= 2) names[row[0]] = row[1];
    std::vector<std::string> recorded;
    for (const auto& row : pactl_rows({"list", "short", "source-outputs"}))
      if (row.size() >= 2) recorded.push_back(names[row[1]]);
    return recorded;
  }
  std::vector<std::vector<std::string>> pactl_rows(const std::vector<std::string>& args) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(pulse_.pactl_output(args).value_or(""));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cells;
      std::istringstream cols(line);
      for (std::string cell; std::getline(cols, cell, '\t');) cells.push_back(cell);
      if (!cells.empty()) rows.push_back(std::move(cells));
    }
    return rows;
  }
  bool wait_for_streams(std::size_t n) {
    return test::wait_until([&] { return recording_streams() == n; }, k_deadline);
  }

  fs::path wav(const std::string& name, const std::vector<Segment>& segments) {
    const fs::path p = tmp_.path() / (name + ".wav");
    write_tones_wav(p, segments);
    return p;
  }

  TempDir tmp_;
  PulseSession pulse_;
  ScopedEnv env_;
};

// Sees what the microphone delivers: the arrival time of its first sample above `level`.
struct Witness {
  std::mutex mutex;
  std::optional<Clock::time_point> loud;
  std::unique_ptr<recorder::AudioSource> source;
  explicit Witness(float level) {
    source = recorder::open_microphone(
        "TestMic", recorder::CaptureEvents{[this, level](Clock::time_point, std::span<const float> s) {
                                             const auto now = Clock::now();
                                             std::lock_guard lock(mutex);
                                             if (!loud && std::any_of(s.begin(), s.end(), [&](float v) {
                                                   return std::abs(v) > level;
                                                 }))
                                               loud = now;
                                           },
                                           [](bool) {}});
  }
  std::optional<Clock::time_point> loud_at() {
    std::lock_guard lock(mutex);
    return loud;
  }
};

TEST_F(VoiceWorkersTest, VoiceActivityStartsOnAVoiceAndEndsAfterTheSilence) {
  struct Case {
    const char* name;
    std::vector<Segment> sound;
  };
  // Loud: RMS 0.21; quiet: RMS 0.007, under the 0.014 threshold.
  const std::vector<Case> cases{
      {"tone_then_silence", {{440, 1.0}, {0, 1.5}}},
      {"short_pause_keeps_talking", {{440, 0.6}, {0, 0.25}, {440, 0.6}, {0, 1.5}}},
      {"quiet_tone_is_no_voice", {{440, 1.5, 0.01}, {0, 0.3}, {440, 0.6}, {0, 1.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Witness witness(0.1f);
    ASSERT_TRUE(witness.source);
    Reports reports;
    auto worker = VoiceWorker::start_voice_activity("TestMic", 0.014, reports.events());
    ASSERT_TRUE(wait_for_streams(2));
    auto player = pulse_.play("micsink", wav(c.name, c.sound));
    ASSERT_TRUE(reports.wait([&] { return reports.activity.size() >= 2; })) << reports.activity.size();
    worker.reset();  // joins: nothing more can arrive
    ASSERT_EQ(reports.activity.size(), 2u);
    EXPECT_TRUE(reports.activity[0].speaking);
    EXPECT_FALSE(reports.activity[1].speaking);
    EXPECT_TRUE(reports.fallbacks.empty());
    // The gate holds 600 ms after the last loud reading.
    const auto talked = reports.activity[1].at - reports.activity[0].at;
    EXPECT_GT(talked, 600ms) << talked / 1ms << " ms";
    // Talking began with the loud tone, not the quiet one 1.8 s before it.
    const auto loud = witness.loud_at();
    ASSERT_TRUE(loud);
    const auto early = *loud - reports.activity[0].at;
    EXPECT_LT(early, 900ms) << "talking began " << early / 1ms << " ms before the loud tone";
  }
}

TEST_F(VoiceWorkersTest, SpeechFollowReportsTheScriptWordsSpoken) {
  AddonFolder addon;
  addon.install_engine(TAVRINO_FAKE_VOSK);
  addon.install_model("vi");
  auto script = std::make_shared<SharedFollowScript>();
  script->script.words = tokenize_script("Hello world, this is a test. Hello again world.");
  Reports reports;
  auto worker = VoiceWorker::start_speech_follow("testmic", " VI ", addon.root(), script, reports.events());
  ASSERT_TRUE(reports.wait([&] { return reports.waiting > 0 || !reports.fallbacks.empty(); }));
  ASSERT_TRUE(reports.fallbacks.empty()) << reports.fallbacks[0];
  // The fake engine hears 440 Hz as "hello", 660 "world", 880 "test", 1100 "again".
  auto player = pulse_.play("micsink", wav("speech", {{440, 0.6},
                                                      {660, 0.6},
                                                      {0, 0.6},
                                                      {880, 0.6},
                                                      {0, 0.6},
                                                      {440, 0.6},
                                                      {1100, 0.6},
                                                      {0, 1.0}}));
  // "hello" → 0, "hello world" → 1, "test" → 5, then "hello" → 6 (the nearest one ahead) and
  // "hello again" → 7. Unchanged partial texts are not matched again; a final text may repeat
  // the position.
  ASSERT_TRUE(reports.wait([&] { return !reports.words.empty() && reports.words.back() == 7; }));
  worker.reset();
  std::vector<std::size_t> moves;
  for (std::size_t w : reports.words)
    if (moves.empty() || moves.back() != w) moves.push_back(w);
  EXPECT_EQ(moves, (std::vector<std::size_t>{0, 1, 5, 6, 7}));
  EXPECT_EQ(reports.waiting, 1);
  EXPECT_EQ(script->script.position, 7u);

  const auto calls = read_lines(addon.log());
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "set_log_level -1");
  EXPECT_EQ(calls[1], "model_new ok " + (addon.root() / "models" / "vi").string());
  EXPECT_EQ(calls[2], "recognizer_new ok 16000");
  expect_all_freed(addon.log());
}

TEST_F(VoiceWorkersTest, SpeechFollowFallsBackWhenItCannotStart) {
  struct Case {
    const char* name;
    std::function<void(AddonFolder&)> install;
    std::string lang;
    std::string microphone;
    std::string text;  // a prefix when `prefix_only`
    bool prefix_only = false;
  };
  const std::vector<Case> cases{
      {"nothing_installed", [](AddonFolder&) {}, "vi", "TestMic", "Level 2 speech pack is not installed."},
      {"no_model_for_the_language",
       [](AddonFolder& a) {
         a.install_engine(TAVRINO_FAKE_VOSK);
         a.install_model("vi");
       },
       "en", "TestMic", "Level 2 speech pack is not installed."},
      {"engine_not_a_library",
       [](AddonFolder& a) {
         a.install_engine_text("not a library\n");
         a.install_model("vi");
       },
       "vi", "TestMic", "dlopen libvosk.so failed: ", true},
      {"entry_point_missing",
       [](AddonFolder& a) {
         a.install_engine(TAVRINO_FAKE_VOSK_NO_RESULT);
         a.install_model("vi");
       },
       "vi", "TestMic", "Missing symbol vosk_recognizer_result in libvosk.so"},
      {"model_refused",
       [](AddonFolder& a) {
         a.install_engine(TAVRINO_FAKE_VOSK);
         a.install_model("en", "fail");
       },
       "en", "TestMic", "Failed to initialize Vosk language model"},
      {"recognizer_refused",
       [](AddonFolder& a) {
         a.install_engine(TAVRINO_FAKE_VOSK);
         a.install_model("vi", "fail_recognizer");
       },
       "vi", "TestMic", "Failed to initialize Vosk recognizer"},
      // No such input, and the default source is a speaker monitor: nothing to open.
      {"microphone_cannot_open",
       [](AddonFolder& a) {
         a.install_engine(TAVRINO_FAKE_VOSK);
         a.install_model("vi");
       },
       "vi", "No Such Mic", "Could not open microphone stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddonFolder addon;
    c.install(addon);
    Reports reports;
    auto worker = VoiceWorker::start_speech_follow(c.microphone, c.lang, addon.root(),
                                                   std::make_shared<SharedFollowScript>(), reports.events());
    ASSERT_TRUE(reports.wait([&] { return !reports.fallbacks.empty(); }));
    worker.reset();
    ASSERT_EQ(reports.fallbacks.size(), 1u);
    if (c.prefix_only) {
      EXPECT_TRUE(reports.fallbacks[0].starts_with(c.text)) << reports.fallbacks[0];
      EXPECT_GT(reports.fallbacks[0].size(), c.text.size()) << "the loader's reason";
    } else {
      EXPECT_EQ(reports.fallbacks[0], c.text);
    }
    EXPECT_EQ(reports.waiting, 0);
    EXPECT_TRUE(reports.words.empty());
    expect_all_freed(addon.log());
    EXPECT_EQ(recording_streams(), 0u);
  }
}

TEST_F(VoiceWorkersTest, VoiceActivityFallsBackWhenTheMicrophoneCannotOpen) {
  Reports reports;
  auto worker = VoiceWorker::start_voice_activity("No Such Mic", 0.014, reports.events());
  ASSERT_TRUE(reports.wait([&] { return !reports.fallbacks.empty(); }));
  worker.reset();
  EXPECT_EQ(reports.fallbacks, std::vector<std::string>{"Could not open microphone stream"});
  EXPECT_TRUE(reports.activity.empty());
}

// An empty name and "__default__" both take the default input (a muted recording microphone
// still gives the teleprompter one).
TEST_F(VoiceWorkersTest, EmptyNameTakesTheDefaultInput) {
  ASSERT_EQ(pulse_.pactl({"set-default-source", "mic"}), 0);
  for (std::string name : {"", "  ", "__default__"}) {
    SCOPED_TRACE("'" + name + "'");
    Reports reports;
    auto worker = VoiceWorker::start_voice_activity(name, 0.014, reports.events());
    ASSERT_TRUE(wait_for_streams(1));
    const auto sources = recording_sources();  // the remapped inputs record their sinks' monitors too
    EXPECT_EQ(std::count(sources.begin(), sources.end(), "mic"), 1);
    worker.reset();
    EXPECT_TRUE(reports.fallbacks.empty());
    EXPECT_TRUE(wait_for_streams(0));
  }
}

// Destroying a running worker ends it within its polling interval and closes the microphone.
TEST_F(VoiceWorkersTest, DestroyingAWorkerStopsItPromptly) {
  AddonFolder addon;
  addon.install_engine(TAVRINO_FAKE_VOSK);
  addon.install_model("vi");
  for (bool speech : {false, true}) {
    SCOPED_TRACE(speech ? "speech follow" : "voice activity");
    Reports reports;
    auto worker = speech ? VoiceWorker::start_speech_follow("TestMic", "vi", addon.root(),
                                                            std::make_shared<SharedFollowScript>(), reports.events())
                         : VoiceWorker::start_voice_activity("TestMic", 0.014, reports.events());
    ASSERT_TRUE(wait_for_streams(1));
    if (speech) {
      ASSERT_TRUE(reports.wait([&] { return reports.waiting == 1; }));
    }
    const auto t0 = Clock::now();
    worker.reset();
    const auto took = Clock::now() - t0;
    RecordProperty(speech ? "speech_stop_ms" : "vad_stop_ms", std::to_string(took / 1ms));
    EXPECT_LT(took, 2s);  // the waits are 40 and 80 ms; closing the stream does not wait for the server
    EXPECT_TRUE(reports.fallbacks.empty());
    EXPECT_EQ(recording_streams(), 0u);
  }
  expect_all_freed(addon.log());
}


// A microphone unplugged while a worker listens is only warned about; the worker runs on until
// it is stopped.
TEST_F(VoiceWorkersTest, LosingTheMicrophoneIsOnlyAWarning) {
  AddonFolder addon;
  addon.install_engine(TAVRINO_FAKE_VOSK);
  addon.install_model("vi");
  for (bool speech : {false, true}) {
    SCOPED_TRACE(speech ? "speech follow" : "voice activity");
    const auto module = pulse_.load_module({"module-remap-source", "master=micsink.monitor", "source_name=plug",
                                            "source_properties=device.description=PlugMic"});
    ASSERT_TRUE(module);
    StderrToFile err(tmp_.path() / (speech ? "speech.err" : "vad.err"));
    Reports reports;
    auto worker = speech ? VoiceWorker::start_speech_follow("PlugMic", "vi", addon.root(),
                                                            std::make_shared<SharedFollowScript>(), reports.events())
                         : VoiceWorker::start_voice_activity("PlugMic", 0.014, reports.events());
    ASSERT_TRUE(test::wait_until(
        [&] {
          const auto sources = recording_sources();
          return std::count(sources.begin(), sources.end(), "plug") == 1;
        },
        k_deadline));
    ASSERT_EQ(pulse_.pactl({"unload-module", *module}), 0);
    const std::string warning = speech ? "VOSK_MIC_WARN: " : "VAD_WARN: ";
    EXPECT_TRUE(test::wait_until([&] { return err.text().find(warning) != std::string::npos; }, k_deadline))
        << err.text();
    worker.reset();
    EXPECT_TRUE(reports.fallbacks.empty());
  }
  expect_all_freed(addon.log());
}

// Without any sound server there is no input device at all.
TEST(VoiceWorkersWithoutServer, FallBackWithNoMicrophone) {
  TempDir tmp;
  ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + (tmp.path() / "missing" / "native").string());
  AddonFolder addon;
  addon.install_engine(TAVRINO_FAKE_VOSK);
  addon.install_model("vi");
  for (bool speech : {false, true}) {
    SCOPED_TRACE(speech ? "speech follow" : "voice activity");
    Reports reports;
    auto worker = speech ? VoiceWorker::start_speech_follow("", "vi", addon.root(),
                                                            std::make_shared<SharedFollowScript>(), reports.events())
                         : VoiceWorker::start_voice_activity("", 0.014, reports.events());
    ASSERT_TRUE(reports.wait([&] { return !reports.fallbacks.empty(); }));
    worker.reset();
    EXPECT_EQ(reports.fallbacks, std::vector<std::string>{"No microphone input device found"});
  }
  expect_all_freed(addon.log());
}

// The real engine library from the vosk npm package loads, all eight entry points are found,
// and a folder that is no model is refused by the library itself without harm.
TEST(VoiceWorkersRealEngine, RealLibraryRefusesAnEmptyModel) {
  const fs::path real = TAVRINO_REAL_VOSK;
  ASSERT_TRUE(fs::is_regular_file(real)) << real << " is missing: scripts/setup.sh installs it (tools/vosk)";
  AddonFolder addon;
  addon.install_engine(real);
  addon.install_model("vi");
  Reports reports;
  auto worker = VoiceWorker::start_speech_follow("TestMic", "vi", addon.root(),
                                                 std::make_shared<SharedFollowScript>(), reports.events());
  ASSERT_TRUE(reports.wait([&] { return !reports.fallbacks.empty(); }, 60s));
  worker.reset();
  EXPECT_EQ(reports.fallbacks, std::vector<std::string>{"Failed to initialize Vosk language model"});
}

}  // namespace
}  // namespace tavrino::speech
