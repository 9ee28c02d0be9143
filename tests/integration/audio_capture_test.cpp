#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio_mixer/timeline_mixer.hpp"
#include "recorder/audio_inputs.hpp"
#include "recorder/pulse_capture.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"
#include "support/signal.hpp"

namespace tavrino::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::goertzel_power;
using test::PulseSession;
using test::ScopedEnv;
using test::TempDir;
using test::StderrToFile;
using test::wait_until;

// What one source delivers, straight from its events.
struct Collected {
  std::mutex mutex;
  std::vector<float> stereo;
  bool lost = false, server = false;
  CaptureEvents events() {
    return CaptureEvents{[this](Clock::time_point, std::span<const float> s) {
                           std::lock_guard lock(mutex);
                           stereo.insert(stereo.end(), s.begin(), s.end());
                         },
                         [this](bool on_server) {
                           std::lock_guard lock(mutex);
                           lost = true;
                           server = on_server;
                         }};
  }
  std::size_t frames() {
    std::lock_guard lock(mutex);
    return stereo.size() / 2;
  }
};

struct Recorded {
  std::vector<double> left, right;
};

std::vector<double> channel(const std::vector<float>& stereo, std::size_t side, std::size_t from, std::size_t count,
                            double scale) {
  std::vector<double> x;
  for (std::size_t f = from; f < from + count && 2 * f + side < stereo.size(); ++f) x.push_back(stereo[2 * f + side] * scale);
  return x;
}

// Everything a source delivers from its first audible frame on, after a short settling stretch,
// until `frames` frames are in (fewer when the time-out passes first), in 16-bit units.
Recorded record_sound(Collected& c, std::size_t frames, std::chrono::milliseconds timeout) {
  constexpr std::size_t kSkip = 2400;  // 50 ms
  std::size_t onset = 0;
  wait_until(
      [&] {
        std::lock_guard lock(c.mutex);
        for (; onset < c.stereo.size() / 2; ++onset)
          if (std::abs(c.stereo[2 * onset]) > 0.03f || std::abs(c.stereo[2 * onset + 1]) > 0.03f) break;
        return c.stereo.size() / 2 >= onset + kSkip + frames;
      },
      timeout);
  std::lock_guard lock(c.mutex);
  return Recorded{channel(c.stereo, 0, onset + kSkip, frames, 32767.0), channel(c.stereo, 1, onset + kSkip, frames, 32767.0)};
}

double rms(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size())) / 32767.0;
}

// The tone stands well above every other probe frequency, at a level near what was played.
void expect_tone(const std::vector<double>& x, double frequency, double amplitude) {
  ASSERT_GE(x.size(), 4800u);
  const double tone = goertzel_power(x, frequency);
  for (double other : {250.0, 440.0, 700.0, 1000.0, 1500.0, 2000.0, 3000.0}) {
    if (other == frequency) continue;
    EXPECT_GT(tone, 100 * goertzel_power(x, other)) << frequency << " Hz against " << other << " Hz";
  }
  EXPECT_NEAR(rms(x), amplitude / std::sqrt(2.0), 0.1 * amplitude);
}

// Drives AudioInputs the way the recorder does: one mix per "frame", collecting the output.
struct MixedRun {
  AudioInputs& inputs;
  Clock::time_point t0;
  std::vector<std::int16_t> all, chunk;

  MixedRun(AudioInputs& in, Clock::time_point start) : inputs(in), t0(start) { inputs.start(t0); }
  std::chrono::nanoseconds active_now() const { return inputs.active_at(Clock::now()); }
  std::size_t frames() const { return all.size() / 2; }
  // Mixes every 20 ms until `done` holds or the time-out passes.
  bool mix_while(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return wait_until(
        [&] {
          inputs.mix_until(active_now(), chunk);
          all.insert(all.end(), chunk.begin(), chunk.end());
          return done();
        },
        timeout);
  }
  bool mix_for(std::chrono::milliseconds active) {
    return mix_while([&] { return active_now() >= active; }, active + 5s);
  }
  std::chrono::nanoseconds finish() {
    const auto active = active_now();
    inputs.finish(active, chunk);
    all.insert(all.end(), chunk.begin(), chunk.end());
    return active;
  }
  std::vector<double> left(std::size_t from, std::size_t count) const {
    std::vector<double> x;
    for (std::size_t f = from; f < from + count && 2 * f < all.size(); ++f) x.push_back(all[2 * f]);
    return x;
  }
  std::size_t at_clamp(std::size_t from) const {
    std::size_t n = 0;
    for (std::size_t i = 2 * from; i < all.size(); ++i) n += all[i] >= 32767 || all[i] <= -32767;
    return n;
  }
  // First frame from `from` on whose level passes `threshold` (16-bit units).
  std::optional<std::size_t> onset(std::size_t from, int threshold) const {
    for (std::size_t f = from; 2 * f + 1 < all.size(); ++f)
      if (std::abs(all[2 * f]) > threshold || std::abs(all[2 * f + 1]) > threshold) return f;
    return std::nullopt;
  }
};


class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
    env_.set("PULSE_SERVER", pulse_.server());
    env_.set("PULSE_COOKIE", pulse_.cookie());
  }

  fs::path tone(double frequency, std::uint16_t channels, double seconds = 10, double amplitude = 0.5) {
    fs::path p = tmp_.path() / ("tone" + std::to_string(static_cast<int>(frequency)) + "_" +
                                std::to_string(static_cast<int>(seconds * 1000)) + "_" +
                                std::to_string(static_cast<int>(amplitude * 100)) + ".wav");
    test::write_tone_wav(p, frequency, seconds, 44100, channels, amplitude);
    return p;
  }

  TempDir tmp_;
  PulseSession pulse_;
  ScopedEnv env_;
};

TEST_F(AudioCaptureTest, SystemSoundRecordsWhatTheSpeakersPlay) {
  Collected c;
  auto source = open_system_sound(c.events());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->source_name(), "speakers.monitor");
  auto player = pulse_.play("speakers", tone(1000, 2));
  auto got = record_sound(c, 12000, 3s);
  expect_tone(got.left, 1000, 0.5);
  expect_tone(got.right, 1000, 0.5);
}

// Real sound cards often run in s32le or s24le; the server converts to what the stream asks.
TEST_F(AudioCaptureTest, SystemSoundOfAnyDeviceFormatIsRecorded) {
  for (std::string format : {"s32le", "s24le", "s24-32le", "u8", "float32be"}) {
    SCOPED_TRACE(format);
    std::string sink = "card_" + format;
    std::replace(sink.begin(), sink.end(), '-', '_');
    auto module = pulse_.load_module({"module-null-sink", "sink_name=" + sink, "format=" + format, "rate=44100"});
    ASSERT_TRUE(module);
    ASSERT_EQ(pulse_.pactl({"set-default-sink", sink}), 0);
    Collected c;
    auto source = open_system_sound(c.events());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->source_name(), sink + ".monitor");
    auto player = pulse_.play(sink, tone(1000, 2));
    auto got = record_sound(c, 12000, 3s);
    expect_tone(got.left, 1000, 0.5);
    expect_tone(got.right, 1000, 0.5);
    player.reset();
    source.reset();
    pulse_.pactl({"unload-module", *module});
  }
}

TEST_F(AudioCaptureTest, MicrophonesRecordTheirOwnDevice) {
  struct Case {
    std::string setting, source, sink;
    double frequency;
  };
  // TestMic is a mono s16 device at 44.1 kHz; the USB one is float32 stereo at 48 kHz.
  for (const Case& c : std::vector<Case>{{" testMIC ", "mic", "micsink", 440}, {"usb", "usbmic", "usbsink", 1000}}) {
    SCOPED_TRACE(c.setting);
    Collected got_sound;
    auto mic = open_microphone(c.setting, got_sound.events());
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->source_name(), c.source);
    auto player = pulse_.play(c.sink, tone(c.frequency, 2));
    auto got = record_sound(got_sound, 12000, 3s);
    expect_tone(got.left, c.frequency, 0.5);
    if (c.source == "mic") {
      EXPECT_EQ(got.left, got.right);  // mono on both sides
    }
  }
}

TEST_F(AudioCaptureTest, MicrophoneChoiceFollowsTheSetting) {
  struct Case {
    std::string default_source, setting;
    std::optional<std::string> opened;
  };
  for (const Case& c : std::vector<Case>{
           {"mic", "", std::nullopt},  // muted, although a default exists
           {"mic", " \t ", std::nullopt},
           {"mic", "__default__", "mic"},
           {"mic", "usb", "usbmic"},
           {"mic", "hEaDsEt", "usbmic"},
           {"mic", "usb headset mic", "usbmic"},
           {"mic", "Speakers", "mic"},  // monitors are not inputs: the default
           {"mic", "no such device", "mic"},
           {"usbmic", "no such device", "usbmic"},
           {"usbmic", "__default__", "usbmic"},
           {"speakers.monitor", "__default__", "speakers.monitor"},  // what the user set, even a monitor
           // A fallback never lands on a monitor: that would record the system sound twice.
           {"speakers.monitor", "no such device", std::nullopt},
       }) {
    SCOPED_TRACE(c.default_source + " / '" + c.setting + "'");
    ASSERT_EQ(pulse_.pactl({"set-default-source", c.default_source}), 0);
    Collected got;
    auto mic = open_microphone(c.setting, got.events());
    if (!c.opened) {
      EXPECT_FALSE(mic);
      continue;
    }
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->source_name(), *c.opened);
  }
}

// A chosen microphone that is not there is recorded from the default input, and the recording
// learns which; without a default input, it learns that the file has no microphone.
TEST_F(AudioCaptureTest, AMissingMicrophoneIsReplacedOrReportedMissing) {
  ASSERT_EQ(pulse_.pactl({"set-default-source", "usbmic"}), 0);
  {
    Collected got;
    auto opened = open_chosen_microphone("Unplugged Headset", got.events());
    EXPECT_EQ(opened.pick.match, MicrophoneMatch::fallback);
    EXPECT_EQ(opened.pick.shown, "USB Headset Mic");
    ASSERT_TRUE(opened.source);
    EXPECT_EQ(opened.source->source_name(), "usbmic");
  }
  {
    AudioInputs inputs(false, "Unplugged Headset");
    EXPECT_TRUE(inputs.has_microphone());
    EXPECT_EQ(inputs.opening().microphone_substitute, "USB Headset Mic");
    EXPECT_FALSE(inputs.opening().microphone_missing);
    EXPECT_FALSE(inputs.opening().system_sound_missing);
  }
  {
    AudioInputs inputs(true, "usb");  // found: nothing to tell
    EXPECT_FALSE(inputs.opening().microphone_substitute);
    EXPECT_FALSE(inputs.opening().microphone_missing || inputs.opening().system_sound_missing);
  }
  // The default is the speakers' monitor, which never stands in for a microphone.
  ASSERT_EQ(pulse_.pactl({"set-default-source", "speakers.monitor"}), 0);
  Collected got;
  auto opened = open_chosen_microphone("Unplugged Headset", got.events());
  EXPECT_EQ(opened.pick.match, MicrophoneMatch::none);
  EXPECT_FALSE(opened.source);
  AudioInputs inputs(true, "Unplugged Headset");
  EXPECT_TRUE(inputs.has_system_sound());
  EXPECT_FALSE(inputs.has_microphone());
  EXPECT_TRUE(inputs.opening().microphone_missing);
  EXPECT_FALSE(inputs.opening().microphone_substitute);
  EXPECT_FALSE(inputs.opening().system_sound_missing);
}

TEST_F(AudioCaptureTest, InputDevicesAreTheNonMonitorSources) {
  EXPECT_EQ(list_input_devices(), (std::vector<std::string>{"TestMic", "USB Headset Mic"}));
}

// Sound from before the first frame is not in the recording, and sound played later lands where
// it was played: never before, and not pushed back by a backlog.
TEST_F(AudioCaptureTest, TimelineStartsAtT0) {
  AudioInputs inputs(true, "");
  ASSERT_TRUE(inputs.has_system_sound());
  {
    auto before = pulse_.play("speakers", tone(1000, 2, 0.5));
    ASSERT_TRUE(before->wait_exit(5s));  // played to its end, before t0
  }
  MixedRun run(inputs, Clock::now());
  ASSERT_TRUE(run.mix_for(400ms));
  const std::size_t quiet_until = run.frames();
  ASSERT_GT(quiet_until, 9600u);
  EXPECT_FALSE(run.onset(0, 300)) << "sound from before t0 was recorded";

  const auto played_at = run.active_now();
  auto later = pulse_.play("speakers", tone(1000, 2, 1.0));
  ASSERT_TRUE(run.mix_for(std::chrono::duration_cast<std::chrono::milliseconds>(played_at) + 1500ms));
  const auto active = run.finish();
  EXPECT_EQ(static_cast<std::int64_t>(run.frames()), audio_mixer::frames_at(active));  // sample-exact length
  auto onset = run.onset(0, 3000);
  ASSERT_TRUE(onset);
  const double onset_ms = static_cast<double>(*onset) / 48.0;
  const double played_ms = static_cast<double>(played_at.count()) / 1e6;
  RecordProperty("onset_after_play_ms", std::to_string(onset_ms - played_ms));
  // Heard after it was started (paplay needs a moment to connect), well within a second.
  EXPECT_GE(onset_ms, played_ms - 5.0);
  EXPECT_LT(onset_ms, played_ms + 1000.0);
}

// When the chosen microphone goes away the server must not move its stream to the default
// source (here the speakers' monitor): that would record the system sound twice.
TEST_F(AudioCaptureTest, MicrophoneRemovedMidRecordingLeavesSilenceAndIsReported) {
  auto module = pulse_.load_module({"module-remap-source", "master=micsink.monitor", "source_name=plugmic",
                                    "source_properties=device.description=PlugMic"});
  ASSERT_TRUE(module);
  ASSERT_EQ(pulse_.pactl({"set-default-source", "speakers.monitor"}), 0);
  AudioInputs inputs(true, "plugmic");
  ASSERT_TRUE(inputs.has_system_sound() && inputs.has_microphone());
  MixedRun run(inputs, Clock::now());
  auto speakers = pulse_.play("speakers", tone(1000, 2, 10, 0.3));
  auto voice = pulse_.play("micsink", tone(440, 1, 10, 0.3));
  // Both are heard before the microphone goes.
  ASSERT_TRUE(run.mix_while([&] { return run.onset(0, 3000).has_value(); }, 5s));
  ASSERT_TRUE(run.mix_for(std::chrono::duration_cast<std::chrono::milliseconds>(run.active_now()) + 600ms));
  const std::size_t before = run.frames();
  auto both = run.left(before - 9600, 9600);
  EXPECT_GT(goertzel_power(both, 440), 1e-3 * goertzel_power(both, 1000));

  ASSERT_EQ(pulse_.pactl({"unload-module", *module}), 0);
  ASSERT_TRUE(run.mix_while([&] { return inputs.losses().microphone; }, 5s));
  const std::size_t lost_at = run.frames();
  ASSERT_TRUE(run.mix_for(std::chrono::duration_cast<std::chrono::milliseconds>(run.active_now()) + 1000ms));
  run.finish();
  EXPECT_FALSE(inputs.losses().server);
  EXPECT_FALSE(inputs.losses().system_sound);
  // After the loss: the system sound once, at its own level, and no voice.
  auto after = run.left(lost_at + 4800, run.frames() - lost_at - 9600);
  ASSERT_GT(after.size(), 9600u);
  EXPECT_NEAR(rms(after), 0.3 / std::sqrt(2.0), 0.05) << "system sound recorded twice?";
  EXPECT_LT(goertzel_power(after, 440), 1e-4 * goertzel_power(after, 1000));
}

TEST_F(AudioCaptureTest, TwoLoudSourcesAreLimitedNotClipped) {
  AudioInputs inputs(true, "testmic");
  ASSERT_TRUE(inputs.has_system_sound() && inputs.has_microphone());
  MixedRun run(inputs, Clock::now());
  auto speakers = pulse_.play("speakers", tone(300, 2, 10, 0.85));
  auto voice = pulse_.play("micsink", tone(1000, 1, 10, 0.85));
  ASSERT_TRUE(run.mix_while([&] { return run.onset(0, 3000).has_value(); }, 5s));
  const std::size_t from = run.frames() + 4800;
  ASSERT_TRUE(run.mix_for(std::chrono::duration_cast<std::chrono::milliseconds>(run.active_now()) + 1500ms));
  const auto loud = run.left(from, run.frames() - from);
  ASSERT_GT(loud.size(), 48000u);
  EXPECT_GT(rms(loud), 0.4);  // both really are loud together
  const double clipped = static_cast<double>(run.at_clamp(from)) / (2.0 * static_cast<double>(loud.size()));
  RecordProperty("clipped_fraction", std::to_string(clipped));
  EXPECT_LT(clipped, 0.001);
}

TEST_F(AudioCaptureTest, PausedSoundIsLeftOut) {
  AudioInputs inputs(true, "");
  MixedRun run(inputs, Clock::now());
  ASSERT_TRUE(run.mix_for(300ms));
  inputs.pause(Clock::now());
  {
    auto during = pulse_.play("speakers", tone(1000, 2, 0.5));
    ASSERT_TRUE(during->wait_exit(5s));
  }
  // Sound is placed by its capture time: what was captured in the pause is dropped even when it
  // arrives after the resume.
  inputs.resume(Clock::now());
  ASSERT_TRUE(run.mix_for(std::chrono::duration_cast<std::chrono::milliseconds>(run.active_now()) + 500ms));
  const auto active = run.finish();
  EXPECT_EQ(static_cast<std::int64_t>(run.frames()), audio_mixer::frames_at(active));
  EXPECT_LT(active, 2s);  // the pause is not on the timeline
  EXPECT_FALSE(run.onset(0, 300)) << "sound from the pause was recorded";
}

TEST_F(AudioCaptureTest, LostServerIsReportedOnceAndTheMixGoesOn) {
  AudioInputs inputs(true, "testmic");
  ASSERT_TRUE(inputs.has_system_sound() && inputs.has_microphone());
  MixedRun run(inputs, Clock::now());
  ASSERT_TRUE(run.mix_for(200ms));
  StderrToFile err(tmp_.path() / "stderr.txt");
  pulse_.stop();
  EXPECT_TRUE(run.mix_while([&] { return inputs.losses().server; }, 3s));
  // Each source reports once; a second report would come right after the first.
  EXPECT_TRUE(wait_until([&] { return err.text().size() >= 2 * 40; }, 1s));
  EXPECT_EQ(err.text(), "AUDIO_STREAM_WARN: Connection terminated\nAUDIO_STREAM_WARN: Connection terminated\n");
  const auto losses = inputs.losses();
  EXPECT_TRUE(losses.microphone && losses.system_sound && losses.server);
  // Lost inputs do not hold up the mix: it keeps pace with the timeline, then ends exactly.
  const std::size_t before = run.frames();
  ASSERT_TRUE(run.mix_while([&] { return run.frames() > before + 4800; }, 3s));
  const auto active = run.finish();
  EXPECT_EQ(static_cast<std::int64_t>(run.frames()), audio_mixer::frames_at(active));
  inputs.stop();
}

// A server that is frozen (SIGSTOP) answers nothing: opening waits for its time-outs unless the
// recording is stopped meanwhile, and closing does not wait for it at all.
TEST_F(AudioCaptureTest, FrozenServerGivesUpOnCancelAndClosesWithoutWaiting) {
  {
    auto open = std::make_unique<AudioInputs>(true, "testmic");
    ASSERT_TRUE(open->any());
    MixedRun run(*open, Clock::now());
    ASSERT_TRUE(run.mix_for(200ms));
    pulse_.freeze(true);
    // The stalled inputs count as silence after a short allowance: the mix goes on.
    const std::size_t before = run.frames();
    EXPECT_TRUE(run.mix_while([&] { return run.frames() > before + 24000; }, 5s));
    EXPECT_FALSE(open->losses().server);  // frozen is not gone
    const auto t = Clock::now();
    open.reset();
    const auto closing = Clock::now() - t;
    RecordProperty("close_frozen_ms", std::to_string(closing / 1ms));
    EXPECT_LT(closing, 1s);  // one time-out of the server is 2 s
  }
  std::atomic<bool> cancel{false};
  std::jthread stopper([&] {
    const auto at = Clock::now() + 100ms;
    wait_until([&] { return Clock::now() >= at; }, 1s);
    cancel.store(true);
  });
  const auto t = Clock::now();
  AudioInputs inputs(true, "testmic", &cancel);
  const auto opening = Clock::now() - t;
  RecordProperty("open_cancelled_ms", std::to_string(opening / 1ms));
  EXPECT_FALSE(inputs.any());
  EXPECT_LT(opening, 1500ms);  // without the flag: 2 s per source, one after the other
  pulse_.freeze(false);
}

// Without a server nothing opens, and nothing waits for long: a missing socket fails at once,
// a server that accepts but never answers is given up on after the connect time-out.
TEST(AudioCaptureWithoutServer, NothingOpens) {
  TempDir tmp;
  ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + (tmp.path() / "missing" / "native").string());
  Collected c;
  EXPECT_FALSE(open_system_sound(c.events()));
  EXPECT_FALSE(open_microphone("__default__", c.events()));
  EXPECT_FALSE(open_microphone("usb", c.events()));
  EXPECT_TRUE(list_input_devices().empty());
  EXPECT_FALSE(AudioInputs(true, "__default__").any());
  {
    AudioInputs inputs(true, "usb");
    EXPECT_TRUE(inputs.opening().system_sound_missing);
    EXPECT_TRUE(inputs.opening().microphone_missing);
  }
  {
    AudioInputs inputs(false, "");  // nothing asked for, nothing missing
    EXPECT_FALSE(inputs.opening().system_sound_missing || inputs.opening().microphone_missing);
  }

  const fs::path silent = tmp.path() / "silent";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  env.set("PULSE_SERVER", "unix:" + silent.string());
  EXPECT_FALSE(open_system_sound(c.events()));
  ::close(listener);
}

}  // namespace
}  // namespace tavrino::recorder
