// The encoding thread between the frame loop and the MP4 writer: every frame arrives, in order,
// with the loop's timestamps, and a failed write reaches the loop.
#include "recorder/encode_stage.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::recorder {
namespace {

constexpr int kW = 64, kH = 48;

TEST(EncodeStage, EveryFrameInOrderWithItsTime) {
  test::TempDir dir;
  const auto path = dir.path() / "staged.mp4";
  auto writer = open_writer(path, kW, kH, 30, 500'000, true);
  ASSERT_TRUE(writer) << writer.error();
  {
    EncodeStage stage(**writer, 2);  // a shallow queue, so the loop often waits for the encoder
    for (int n = 0; n < 45; ++n) {
      auto& nv12 = stage.next_video_buffer();
      // Luma steps with the frame number, so a frame out of place shows in the decoded file.
      nv12.assign(kW * kH * 3 / 2, 128);
      std::fill(nv12.begin(), nv12.begin() + kW * kH, static_cast<std::uint8_t>(16 + n * 4));
      stage.next_audio_buffer().assign(1600 * 2, 0);
      stage.submit(n * 333'333LL, 333'333);
    }
    stage.drain();
    EXPECT_FALSE(stage.error());
  }
  ASSERT_TRUE(finalize(std::move(*writer)));
  auto probe = test::probe_media(path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(test::find_stream(*probe, "video").value("nb_read_frames", ""), "45");
  EXPECT_TRUE(test::find_stream(*probe, "audio").is_object());
  // Each frame carries the loop's time.
  auto times = test::run_output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time",
                                 "-of", "csv=p=0", path.string()});
  ASSERT_TRUE(times);
  std::istringstream lines(*times);
  std::string line;
  int k = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    EXPECT_NEAR(std::stod(line), k / 30.0, 0.002) << "frame " << k;
    ++k;
  }
  EXPECT_EQ(k, 45);
  for (int n : {0, 17, 44}) {
    auto frame = test::decode_video_frame(path, n, "nv12");
    ASSERT_TRUE(frame && frame->size() >= static_cast<std::size_t>(kW * kH));
    EXPECT_NEAR(static_cast<unsigned char>((*frame)[kW * kH / 2 + kW / 2]), 16 + n * 4, 6) << "frame " << n;
  }
}

TEST(EncodeStage, AFailedWriteIsReported) {
  test::TempDir dir;
  auto writer = open_writer(dir.path() / "bad.mp4", kW, kH, 30, 500'000, false);
  ASSERT_TRUE(writer) << writer.error();
  EncodeStage stage(**writer, 4);
  stage.next_video_buffer().assign(10, 0);  // not a whole frame
  stage.next_audio_buffer().clear();
  stage.submit(0, 333'333);
  stage.drain();
  auto err = stage.error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("WriteSample(video) failed: ", 0), 0u) << *err;
}

}  // namespace
}  // namespace tavrino::recorder
