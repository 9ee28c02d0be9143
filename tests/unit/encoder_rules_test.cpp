// The x264 backend's thread count: x264's own choice on small machines, bounded by the pixel rate
// on large ones; and the encoder really starts that many threads, whatever the machine.
#include "recorder/encoder_rules.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>

#include "recorder/video_encoder.hpp"
#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

constexpr std::uint64_t rate(std::uint64_t w, std::uint64_t h, std::uint64_t fps) { return w * h * fps; }

TEST(EncoderThreads, FollowCoresUpToTheBoundOfThePixelRate) {
  struct Case {
    std::uint32_t cores;
    std::uint64_t rate;
    EncoderThreads expected;
  };
  const Case cases[] = {
      {0, rate(1920, 1080, 30), {1, 1}},   // unknown counts as one CPU
      {1, rate(1920, 1080, 30), {1, 1}},   // x264's own: one and a half per CPU, rounded down
      {2, rate(1920, 1080, 30), {3, 1}},   // two cores keep x264's own count
      {3, rate(1920, 1080, 30), {4, 1}},
      {11, rate(1920, 1080, 30), {4, 1}},  // bounded
      {11, rate(1280, 720, 60), {4, 1}},   // below 1080p30's rate
      {2, rate(2560, 1440, 30), {3, 1}},
      {4, rate(2560, 1440, 30), {4, 1}},
      {11, rate(2560, 1440, 30), {4, 1}},  // x264 alone: 16
      {11, rate(1920, 1080, 60), {4, 1}},
      {11, rate(1920, 1082, 60), {6, 1}},  // just above 1080p60
      {64, rate(3840, 2160, 60), {6, 1}},
      {4096, rate(7680, 4320, 60), {6, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.rate) + " px/s");
    EXPECT_EQ(encoder_threads(c.cores, c.rate), c.expected);
  }
}

// x264's workers take the name of the thread that opens the encoder.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = test::read_text_file(t.path() / "comm").value_or("");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

TEST(EncoderThreads, TheEncoderStartsTheRulesThreadsAndEndsThem) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const auto cores = static_cast<std::uint32_t>(CPU_COUNT(&set));
  struct Case {
    std::int32_t width, height;
    std::uint32_t fps;
  };
  for (const Case& c : {Case{1920, 1080, 30}, Case{2560, 1440, 30}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " + std::to_string(cores) + " CPUs");
    const int frame_threads = encoder_threads(cores, rate(c.width, c.height, c.fps)).frame_threads;
    const int expected = frame_threads > 1 ? frame_threads : 0;
    auto enc = open_x264_encoder({.width = c.width, .height = c.height, .fps = c.fps, .bitrate = 6'000'000});
    ASSERT_TRUE(enc) << enc.error();
    // The opening thread has the same name and may still be on its way out.
    EXPECT_TRUE(test::wait_until([&] { return threads_named("tv-x264-open") == expected; }, std::chrono::seconds(10)))
        << threads_named("tv-x264-open") << " threads, expected " << expected;
    enc->reset();
    EXPECT_TRUE(test::wait_until([&] { return threads_named("tv-x264-open") == 0; }, std::chrono::seconds(10)));
    // A file job encodes as fast as it can: x264 keeps its own count (one and a half frame
    // threads per CPU), more than the bound wherever the bound cuts it.
    auto job = open_x264_encoder({.width = c.width, .height = c.height, .fps = c.fps, .bitrate = 6'000'000, .live = false});
    ASSERT_TRUE(job) << job.error();
    const int own = static_cast<int>(cores) * 3 / 2;
    if (own > frame_threads) {
      EXPECT_TRUE(test::wait_until([&] { return threads_named("tv-x264-open") >= own; }, std::chrono::seconds(10)))
          << threads_named("tv-x264-open") << " threads for a file job, x264's own count is " << own;
    }
    job->reset();
    EXPECT_TRUE(test::wait_until([&] { return threads_named("tv-x264-open") == 0; }, std::chrono::seconds(10)));
  }
}

}  // namespace
}  // namespace tavrino::recorder
