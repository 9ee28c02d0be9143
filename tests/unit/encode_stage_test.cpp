// The encoding thread between the frame loop and the MP4 writer: every frame arrives, in order,
// with the loop's timestamps, a repeat shows the picture before it, a failed write reaches the
// loop, and the speed rule steps the encoder faster before its queue fills and back only after
// a sustained margin.
#include "recorder/encode_stage.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

constexpr int kW = 64, kH = 48;
constexpr std::int64_t kSlot = 333'333;  // 30 fps, 100-ns units

std::vector<double> frame_times(const std::filesystem::path& file) {
  std::vector<double> out;
  auto text = test::run_output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time",
                                "-of", "csv=p=0", file.string()});
  if (!text) return out;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(std::stod(line));
  return out;
}

template <class T>
std::vector<T> joined(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

int centre_luma(const std::filesystem::path& file, int index) {
  auto frame = test::decode_video_frame(file, index, "nv12");
  if (!frame || frame->size() < static_cast<std::size_t>(kW * kH)) return -1;
  return static_cast<unsigned char>((*frame)[kW * kH / 2 + kW / 2]);
}

// Frames through the new interface: converted straight into the stage's pictures, some of them
// repeats of the picture before, at times that skip slots now and then.
TEST(EncodeStage, EveryFrameInOrderWithItsTimeAndRepeatsShowThePictureBefore) {
  test::TempDir dir;
  const auto path = dir.path() / "staged.mp4";
  auto writer = open_writer(path, kW, kH, 30, 500'000, true);
  ASSERT_TRUE(writer) << writer.error();
  struct Frame {
    int slot;
    bool repeat;
  };
  std::vector<Frame> frames;
  for (int n = 0, slot = 0; n < 45; ++n) {
    frames.push_back({slot, n % 5 == 3 || n % 5 == 4});  // every fifth frame and the next repeat
    slot += n % 11 == 10 ? 3 : 1;                       // now and then two slots missed
  }
  std::vector<int> shown;  // the luma each frame should show
  {
    EncodeStage stage(**writer, 2);  // a shallow queue, so the loop often waits for the encoder
    int luma = 0;
    for (std::size_t n = 0; n < frames.size(); ++n) {
      if (!frames[n].repeat) {
        // Luma steps with the frame number, so a frame out of place shows in the decoded file.
        luma = 16 + static_cast<int>(n) * 4;
        Nv12Target t = stage.next_video_frame();
        for (int y = 0; y < kH; ++y) std::fill_n(t.y + y * t.y_stride, kW, static_cast<std::uint8_t>(luma));
        for (int y = 0; y < kH / 2; ++y) std::fill_n(t.uv + y * t.uv_stride, kW, std::uint8_t{128});
      }
      shown.push_back(luma);
      stage.next_audio_buffer().assign(1600 * 2, 0);
      if (frames[n].repeat) stage.submit_repeat(frames[n].slot * kSlot, kSlot);
      else stage.submit(frames[n].slot * kSlot, kSlot);
      EXPECT_LE(stage.queued(), 2u);
    }
    stage.drain();
    EXPECT_FALSE(stage.error());
    EXPECT_EQ(stage.written(), frames.size());
  }
  ASSERT_TRUE(finalize(std::move(*writer)));
  auto probe = test::probe_media(path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(test::find_stream(*probe, "video").value("nb_read_frames", ""), std::to_string(frames.size()));
  EXPECT_TRUE(test::find_stream(*probe, "audio").is_object());
  const auto times = frame_times(path);
  ASSERT_EQ(times.size(), frames.size());
  for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], frames[k].slot / 30.0, 0.002) << "frame " << k;
  for (int n : {0, 3, 4, 17, 18, 19, 44})
    EXPECT_NEAR(centre_luma(path, n), shown[static_cast<std::size_t>(n)], 6) << "frame " << n;
}

struct ThreadSched {
  std::string name;
  int nice = 0, policy = -1;
};

// Name, nice value and scheduling policy of every thread of this process.
std::vector<ThreadSched> our_threads() {
  std::vector<ThreadSched> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm"), stat(task.path() / "stat");
    ThreadSched t;
    std::getline(comm, t.name);
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 39) continue;
    t.nice = std::stoi(fields[16]);    // field 19 of the whole line
    t.policy = std::stoi(fields[38]);  // field 41
    out.push_back(t);
  }
  return out;
}

// The frame loop must never wait behind the encoder: the stage's thread (and x264's, which
// start from a thread lowered the same way) run nicer than the loop and as batch threads, which
// never preempt the loop when they wake for the next picture. The loop's own thread is left as
// it was.
TEST(EncodeStage, EncoderThreadsYieldToTheFrameLoop) {
  test::TempDir dir;
  auto writer = open_writer(dir.path() / "sched.mp4", kW, kH, 30, 500'000, false);
  ASSERT_TRUE(writer) << writer.error();
  errno = 0;
  const int loop_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const int loop_policy = sched_getscheduler(0);
  {
    EncodeStage stage(**writer, 4);
    Nv12Target t = stage.next_video_frame();
    std::fill_n(t.y, kW * kH, std::uint8_t{80});
    std::fill_n(t.uv, kW * kH / 2, std::uint8_t{128});
    stage.next_audio_buffer().clear();
    stage.submit(0, kSlot);
    // Written once the stage's thread has lowered itself (its first act).
    while (stage.written() == 0 && !stage.error()) std::this_thread::yield();
    ASSERT_FALSE(stage.error());
    int encoders = 0;
    for (const ThreadSched& th : our_threads()) {
      if (th.name != "tv-encode" && th.name != "tv-x264-open") continue;
      ++encoders;
      EXPECT_EQ(th.policy, SCHED_BATCH) << th.name;
      EXPECT_EQ(th.nice, std::min(19, loop_nice + k_encoder_niceness)) << th.name;
    }
    EXPECT_GE(encoders, 1) << "the stage's thread is named tv-encode";
    stage.drain();
  }
  EXPECT_EQ(sched_getscheduler(0), loop_policy);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), loop_nice);
  EXPECT_TRUE(finalize(std::move(*writer)));
}

TEST(EncodeStage, ARepeatBeforeAnyPictureQueuesNothing) {
  test::TempDir dir;
  auto writer = open_writer(dir.path() / "repeat.mp4", kW, kH, 30, 500'000, false);
  ASSERT_TRUE(writer) << writer.error();
  EncodeStage stage(**writer, 4);
  stage.next_audio_buffer().clear();
  stage.submit_repeat(0, kSlot);
  EXPECT_EQ(stage.queued(), 0u);
  stage.drain();
  EXPECT_EQ(stage.written(), 0u);
  EXPECT_FALSE(stage.error());
  EXPECT_TRUE(finalize(std::move(*writer)));
}

// A failed audio write loses that chunk only: it is counted with the first text kept, the video
// goes on, and the file is finished and plays. Empty chunks are no writes and never count.
TEST(EncodeStage, AudioWriteFailuresAreCountedAndTheVideoGoesOn) {
  struct Case {
    std::optional<std::string> fault;
    std::uint64_t failures;
  };
  for (const Case& c : {Case{std::nullopt, 0}, Case{"Input/output error (0x00000005)", 21}}) {
    SCOPED_TRACE(c.fault.value_or("no fault"));
    test::TempDir dir;
    const auto path = dir.path() / "audio_fault.mp4";
    auto writer = open_writer(path, kW, kH, 30, 500'000, true);
    ASSERT_TRUE(writer) << writer.error();
    EncodeStage stage(**writer, 4, c.fault);
    for (int n = 0; n < 30; ++n) {
      Nv12Target t = stage.next_video_frame();
      std::fill_n(t.y, kW * kH, static_cast<std::uint8_t>(16 + n));
      std::fill_n(t.uv, kW * kH / 2, std::uint8_t{128});
      if (n % 3 == 0) stage.next_audio_buffer().clear();  // a frame that brought no sound
      else stage.next_audio_buffer().assign(1600 * 2, 1000);
      stage.submit(n * kSlot, kSlot);
    }
    stage.write_final_audio(std::vector<std::int16_t>(200 * 2, 1000));
    stage.write_final_audio({});
    EXPECT_FALSE(stage.error());
    EXPECT_EQ(stage.written(), 30u);
    const auto failures = stage.audio_failures();
    EXPECT_EQ(failures.count, c.failures);
    if (c.fault) EXPECT_EQ(failures.first, "WriteSample(audio) failed: " + *c.fault);
    else EXPECT_FALSE(failures.first);
    ASSERT_TRUE(finalize(std::move(*writer)));
    auto probe = test::probe_media(path);
    ASSERT_TRUE(probe);
    EXPECT_EQ(test::find_stream(*probe, "video").value("nb_read_frames", ""), "30");
  }
}

// A full disk: the first fragment cannot be written, and the loop learns it from error().
TEST(EncodeStage, AFullDiskIsReported) {
  auto writer = open_writer("/dev/full", kW, kH, 30, 500'000, false);
  ASSERT_TRUE(writer) << writer.error();
  EncodeStage stage(**writer, 4);
  for (int n = 0; n < 90 && !stage.error(); ++n) {
    Nv12Target t = stage.next_video_frame();
    std::fill_n(t.y, kW * kH, static_cast<std::uint8_t>(n));
    std::fill_n(t.uv, kW * kH / 2, std::uint8_t{128});
    stage.next_audio_buffer().clear();
    stage.submit(n * kSlot, kSlot);
  }
  stage.drain();
  auto err = stage.error();
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "WriteSample(video) failed: No space left on device (0xFFFFFFE4)");
  EXPECT_LT(stage.written(), 90u);
  (void)finalize(std::move(*writer));
}

// The stepping rule over a run of samples: each case starts from `start` and feeds `samples`;
// the step after each sample is listed.
TEST(EncodeStage, SpeedRule) {
  constexpr std::uint32_t kFps = 30;  // calm needed first: a second = 30 frames
  const SpeedSample idle{.queued = 0, .depth = 6, .encode_ms = 5, .interval_ms = 33.3, .load = 0.3};
  auto with = [&](std::size_t queued, double encode_ms, double load) {
    SpeedSample s = idle;
    s.queued = queued;
    s.encode_ms = encode_ms;
    s.load = load;
    return s;
  };
  auto repeat = [](const SpeedSample& s, std::size_t n) { return std::vector<SpeedSample>(n, s); };
  struct Case {
    const char* name;
    SpeedState start;
    std::vector<SpeedSample> samples;
    std::vector<int> steps;  // after each sample
  };
  const SpeedState fresh{.step = 0, .max_step = 3};
  const SpeedState at0{.step = 0, .max_step = 3, .since_change = 100, .frames = 100};
  const SpeedState at2{.step = 2, .max_step = 3, .since_change = 100, .frames = 100};
  const std::vector<Case> cases = {
      {"idle stays at its opening setting", at0, repeat(idle, 3), {0, 0, 0}},
      {"queue half full steps faster", at0, {with(3, 5, 0.5)}, {1}},
      {"queue below half does not", at0, {with(2, 5, 0.5)}, {0}},
      {"time per frame near the interval steps faster", at0, {with(0, 27, 0.5)}, {1}},
      {"nearly all CPUs busy steps faster", at0, {with(0, 5, 0.95)}, {1}},
      {"unknown load is no reason", at0, {with(0, 5, -1)}, {0}},
      {"a second step waits for the first to show", at0, repeat(with(3, 5, 0.5), 5), {1, 1, 1, 2, 2}},
      {"a queue all but full does not wait", at0, repeat(with(5, 5, 0.5), 3), {1, 2, 3}},
      {"never past the fastest", at2, repeat(with(5, 5, 0.5), 3), {3, 3, 3}},
      {"back one step after a calm second", at2, repeat(idle, 31), joined<int>({std::vector<int>(29, 2), {1, 1}})},
      {"back step by step", at2, repeat(idle, 60), joined<int>({std::vector<int>(29, 2), std::vector<int>(30, 1), {0}})},
      {"a busy frame restarts the calm count", at2, joined<SpeedSample>({repeat(idle, 20), {with(1, 20, 0.5)}, repeat(idle, 30)}),
       joined<int>({std::vector<int>(50, 2), {1}})},
      {"a queue growing while under way is no reason to step back", at2, repeat(with(2, 5, 0.3), 100),
       std::vector<int>(100, 2)},
      {"the first second: a slow start is no reason", fresh,
       joined<SpeedSample>({repeat(with(3, 40, 0.95), 29), {with(3, 40, 0.95)}}), joined<int>({std::vector<int>(30, 0)})},
      {"the first second: a queue all but full is", fresh, {with(3, 40, 0.5), with(5, 40, 0.5)}, {0, 1}},
      {"after the first second the slow frames count", fresh, repeat(with(0, 40, 0.5), 31),
       joined<int>({std::vector<int>(30, 0), {1}})},
      {"a load between the marks holds the step", at2, repeat(with(0, 5, 0.8), 200), std::vector<int>(200, 2)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.samples.size(), c.steps.size()) << c.name;
    SpeedState s = c.start;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      s = next_speed(s, c.samples[i], kFps);
      ASSERT_EQ(s.step, c.steps[i]) << c.name << ", sample " << i;
    }
  }
}

// A step back that does not hold doubles the calm needed before the next one, so the speed
// settles instead of swinging; the calm needed stops at a minute.
TEST(EncodeStage, SpeedRuleBacksOffAfterAFailedStepBack) {
  const SpeedSample calm{.queued = 0, .depth = 6, .encode_ms = 5, .interval_ms = 33.3, .load = 0.3};
  SpeedSample busy = calm;
  busy.queued = 4;
  SpeedState s{.step = 1, .max_step = 3, .since_change = 100, .frames = 100};
  std::vector<std::uint32_t> calm_before_step_back;
  for (int round = 0; round < 8; ++round) {
    std::uint32_t frames = 0;
    while (s.step == 1) {
      s = next_speed(s, calm, 30);
      ++frames;
      ASSERT_LT(frames, 10'000u);
    }
    calm_before_step_back.push_back(frames);
    s = next_speed(s, busy, 30);  // the slower setting falls behind at once
    ASSERT_EQ(s.step, 1);
  }
  const std::vector<std::uint32_t> expected{30, 60, 120, 240, 480, 960, 1800, 1800};
  EXPECT_EQ(calm_before_step_back, expected);
}

}  // namespace
}  // namespace tavrino::recorder
