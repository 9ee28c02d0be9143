// A recording whose process dies (SIGKILL, no destructor, no trailer) still plays up to its last
// complete fragment.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "recorder/mp4_writer.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

// A forked child records in real time while the parent waits for one byte on a pipe, lets it run
// for three more seconds, kills it and examines the file left behind. The byte is sent only after
// the writer has opened, so slow start-up does not eat into the recording time.
constexpr int kWidth = 640, kHeight = 360, kFps = 30;
constexpr std::int64_t kSecond = 10'000'000;

// The child: opens a writer, says so on `ready`, then writes 30 fps video with audio in real time
// until it is killed.
[[noreturn]] void record_until_killed(const std::filesystem::path& file, int ready) {
  auto w = open_writer(file, kWidth, kHeight, kFps, 2'000'000, true);
  // _exit keeps the forked child from running the test process's exit handlers; the distinct codes
  // 2 to 5 tell which step failed.
  if (!w) ::_exit(2);
  const char byte = 1;
  if (::write(ready, &byte, 1) != 1) ::_exit(3);
  // 640 * 360 * 3 / 2 = 345600 bytes; the loop rewrites only the first 230400 (luma), so the
  // chroma stays at neutral 128.
  std::vector<std::uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
  std::vector<std::int16_t> pcm(2 * 1600);
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t n = 0;; ++n) {
    // Deadlines are counted from `start`, so time spent writing one frame does not accumulate as
    // drift.
    std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / kFps));
    const int bar = static_cast<int>(n * 8 % kWidth);  // a bar moving across a grey field
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = (x - bar + kWidth) % kWidth < 64 ? 235 : 90;
    // 48000 / 30 = 1600 stereo sample pairs per frame; n * 1600 + i keeps the tone's phase
    // continuous between frames.
    for (int i = 0; i < 1600; ++i)
      pcm[2 * i] = pcm[2 * i + 1] =
          static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * (n * 1600 + i) / 48000));
    if (!write_audio(**w, pcm.data(), pcm.size())) ::_exit(4);
    if (!write_video(**w, frame.data(), frame.size(), n * kSecond / kFps, kSecond / kFps)) ::_exit(5);
  }
}

TEST(Mp4WriterKill, KilledWriterLeavesAPlayableFile) {
  test::TempDir tmp;
  const auto file = tmp.path() / "killed.mp4";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    record_until_killed(file, fds[1]);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char byte = 0;
  // If the child exits early, its pipe end closes and read returns 0, so `opened` is false without
  // waiting out the 20 seconds.
  const bool opened = ::poll(&p, 1, 20'000) == 1 && ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  if (opened) std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(opened) << "the writer did not open; child status " << status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped early: " << status;

  EXPECT_TRUE(test::run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}));
  auto probe = test::probe_media(file);
  ASSERT_TRUE(probe);
  const auto video = test::find_stream(*probe, "video");
  ASSERT_TRUE(video.is_object()) << probe->dump();
  EXPECT_TRUE(test::find_stream(*probe, "audio").is_object());
  // Three seconds give about 90 frames; requiring 60 leaves room for an unfinished last fragment.
  EXPECT_GE(std::stoi(video.value("nb_read_frames", "0")), 2 * kFps);
}

}  // namespace
}  // namespace tavrino::recorder
