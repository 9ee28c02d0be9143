#include "recorder/pulse_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "audio_mixer/audio_mixer.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_session.hpp"
#include "support/signal.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio_mixer::SampleQueue;
using test::PulseSession;
using test::ScopedEnv;
using test::TempDir;
using test::wait_until;
using test::goertzel_power;

std::shared_ptr<std::atomic<bool>> flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

struct Recorded {
  std::vector<double> left, right;
};

// Takes everything the queue receives from the first audible frame on, after a short settling
// stretch, until `frames` frames are in; fewer when the time-out passes first.
Recorded record_sound(SampleQueue& queue, std::size_t frames, std::chrono::milliseconds timeout) {
  constexpr std::size_t kSkip = 2400;  // 50 ms
  Recorded r;
  bool heard = false;
  std::size_t skipped = 0;
  std::vector<std::int32_t> chunk;
  wait_until(
      [&] {
        chunk.assign(queue.size() & ~std::size_t{1}, 0);
        audio_mixer::drain_into(queue, chunk.data(), chunk.size());
        for (std::size_t i = 0; i + 1 < chunk.size() && r.left.size() < frames; i += 2) {
          heard = heard || std::abs(chunk[i]) > 1000 || std::abs(chunk[i + 1]) > 1000;
          if (!heard || skipped++ < kSkip) continue;
          r.left.push_back(chunk[i]);
          r.right.push_back(chunk[i + 1]);
        }
        return r.left.size() >= frames;
      },
      timeout);
  return r;
}

// The tone stands well above every other probe frequency, at a level near what was played.
void expect_tone(const std::vector<double>& x, double frequency, double amplitude) {
  ASSERT_GE(x.size(), 4800u);
  const double tone = goertzel_power(x, frequency);
  for (double other : {250.0, 440.0, 700.0, 1000.0, 1500.0, 2000.0, 3000.0}) {
    if (other == frequency) continue;
    EXPECT_GT(tone, 100 * goertzel_power(x, other)) << frequency << " Hz against " << other << " Hz";
  }
  double sum = 0;
  for (double v : x) sum += v * v;
  const double rms = std::sqrt(sum / static_cast<double>(x.size())) / 32767.0;
  EXPECT_NEAR(rms, amplitude / std::sqrt(2.0), 0.1 * amplitude);
}

// Points fd 2 at a file for the scope, so that what the audio threads write can be read back.
class StderrToFile {
 public:
  explicit StderrToFile(fs::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const { return test::read_text_file(path_).value_or(""); }

 private:
  fs::path path_;
  int saved_ = -1;
};

class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
    env_.set("PULSE_SERVER", pulse_.server());
    env_.set("PULSE_COOKIE", pulse_.cookie());
  }

  fs::path tone(double frequency, std::uint16_t channels) {
    fs::path p = tmp_.path() / ("tone" + std::to_string(static_cast<int>(frequency)) + ".wav");
    test::write_tone_wav(p, frequency, 10, 44100, channels, 0.5);
    return p;
  }

  TempDir tmp_;
  PulseSession pulse_;
  ScopedEnv env_;
};

TEST_F(AudioCaptureTest, SystemSoundRecordsWhatTheSpeakersPlay) {
  auto source = open_system_sound(flag(false));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->source_name(), "speakers.monitor");
  auto player = pulse_.play("speakers", tone(1000, 2));
  auto got = record_sound(*source->queue(), 12000, 3s);
  expect_tone(got.left, 1000, 0.5);
  expect_tone(got.right, 1000, 0.5);
}

TEST_F(AudioCaptureTest, MicrophonesRecordTheirOwnDevice) {
  struct Case {
    std::string setting, source, sink;
    double frequency;
  };
  // TestMic is a mono s16 device at 44.1 kHz; the USB one is float32 stereo at 48 kHz.
  for (const Case& c : std::vector<Case>{{" testMIC ", "mic", "micsink", 440}, {"usb", "usbmic", "usbsink", 1000}}) {
    SCOPED_TRACE(c.setting);
    auto mic = open_microphone(c.setting, flag(false));
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->source_name(), c.source);
    auto player = pulse_.play(c.sink, tone(c.frequency, 2));
    auto got = record_sound(*mic->queue(), 12000, 3s);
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
    auto mic = open_microphone(c.setting, flag(false));
    if (!c.opened) {
      EXPECT_FALSE(mic);
      continue;
    }
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->source_name(), *c.opened);
  }
}

TEST_F(AudioCaptureTest, InputDevicesAreTheNonMonitorSources) {
  EXPECT_EQ(list_input_devices(), (std::vector<std::string>{"TestMic", "USB Headset Mic"}));
}

TEST_F(AudioCaptureTest, PausedSourcesDiscardTheirData) {
  auto paused = flag(true);
  auto system = open_system_sound(paused);
  auto mic = open_microphone("testmic", paused);
  ASSERT_TRUE(system && mic);
  auto speakers = pulse_.play("speakers", tone(1000, 2));
  auto microphone = pulse_.play("micsink", tone(440, 1));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(system->queue()->size(), 0u);
  EXPECT_EQ(mic->queue()->size(), 0u);
  // Resumed, the same streams deliver again.
  paused->store(false);
  EXPECT_TRUE(wait_until([&] { return system->queue()->size() > 0 && mic->queue()->size() > 0; }, 3s));
}

TEST_F(AudioCaptureTest, StreamFailureIsReportedOnceAndTheSourceStaysUsable) {
  auto source = open_system_sound(flag(false));
  ASSERT_TRUE(source);
  StderrToFile err(tmp_.path() / "stderr.txt");
  pulse_.stop();
  EXPECT_TRUE(wait_until([&] { return err.text().find('\n') != std::string::npos; }, 3s));
  std::this_thread::sleep_for(200ms);  // a second report would come right after the first
  EXPECT_EQ(err.text(), "AUDIO_STREAM_WARN: Connection terminated\n");
  // The queue is still there to drain (into silence), and the source closes cleanly.
  std::vector<std::int32_t> chunk(3200, 0);
  source->queue()->clear();
  audio_mixer::drain_into(*source->queue(), chunk.data(), chunk.size());
  EXPECT_EQ(chunk, std::vector<std::int32_t>(3200, 0));
  source.reset();
}

// Without a server nothing opens, and nothing waits for long: a missing socket fails at once,
// a server that accepts but never answers is given up on after the connect time-out.
TEST(AudioCaptureWithoutServer, NothingOpens) {
  TempDir tmp;
  ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + (tmp.path() / "missing" / "native").string());
  EXPECT_FALSE(open_system_sound(flag(false)));
  EXPECT_FALSE(open_microphone("__default__", flag(false)));
  EXPECT_FALSE(open_microphone("usb", flag(false)));
  EXPECT_TRUE(list_input_devices().empty());

  const fs::path silent = tmp.path() / "silent";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  env.set("PULSE_SERVER", "unix:" + silent.string());
  EXPECT_FALSE(open_system_sound(flag(false)));
  ::close(listener);
}

}  // namespace
}  // namespace tavrino::recorder
