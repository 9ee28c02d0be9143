#include "recorder/mp4_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"
#include "util/text.hpp"

namespace tavrino::recorder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::int64_t kSecond = 10'000'000;  // 100-ns units

struct Yuv {
  int y, u, v;
};
// Top-left, top-right, bottom-left, bottom-right: red, green, blue, yellow in BT.601 studio range.
constexpr std::array<Yuv, 4> kQuadrants{{{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}}};

std::vector<std::uint8_t> quadrant_frame() {
  std::vector<std::uint8_t> f(kWidth * kHeight * 3 / 2);
  auto quadrant = [](int x, int y) { return (y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0); };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) f[y * kWidth + x] = static_cast<std::uint8_t>(kQuadrants[quadrant(x, y)].y);
  std::uint8_t* uv = f.data() + kWidth * kHeight;
  for (int y = 0; y < kHeight / 2; ++y)
    for (int x = 0; x < kWidth / 2; ++x) {
      const Yuv& c = kQuadrants[quadrant(2 * x, 2 * y)];
      uv[y * kWidth + 2 * x] = static_cast<std::uint8_t>(c.u);
      uv[y * kWidth + 2 * x + 1] = static_cast<std::uint8_t>(c.v);
    }
  return f;
}

// Interleaved stereo, both channels the same tone at half scale.
std::vector<std::int16_t> tone(int frames, double hz) {
  std::vector<std::int16_t> s(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * hz * i / 48000)));
  return s;
}

// Least-squares fit of one sine at `hz` to a channel (edges left out): its amplitude and how much
// of the signal's energy the fit leaves unexplained. A dropped, repeated or reordered chunk
// breaks the phase and shows up as residue.
struct ToneFit {
  double amplitude;
  double residue;
};
ToneFit fit_tone(const std::vector<std::int16_t>& s, int channel, double hz) {
  const std::size_t frames = s.size() / 2, from = 2048, to = frames - 2048;
  double a = 0, b = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000;
    a += s[2 * i + channel] * std::sin(w);
    b += s[2 * i + channel] * std::cos(w);
  }
  a *= 2.0 / static_cast<double>(to - from);
  b *= 2.0 / static_cast<double>(to - from);
  double energy = 0, residue = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000;
    const double x = s[2 * i + channel];
    energy += x * x;
    residue += (x - a * std::sin(w) - b * std::cos(w)) * (x - a * std::sin(w) - b * std::cos(w));
  }
  return {std::hypot(a, b), residue / energy};
}

double number(const json& j, const char* key) { return std::stod(j.at(key).get<std::string>()); }

TEST(Mp4Writer, VideoAndAudioDecodeToWhatWasWritten) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "not" / "yet" / "there.mp4";
  constexpr int kFrames = 45, kFps = 30, kAudioFrames = kFrames * 1600;
  auto opened = open_writer(file, kWidth, kHeight, kFps, 1'000'000, true);
  ASSERT_TRUE(opened) << opened.error();
  auto w = std::move(*opened);
  EXPECT_TRUE(w->has_audio());
  EXPECT_TRUE(fs::is_directory(file.parent_path()));

  const auto frame = quadrant_frame();
  const auto pcm = tone(kAudioFrames, 1000);
  constexpr std::array<int, 6> kChunks{1600, 777, 1031, 2048, 1, 513};  // sample frames
  int audio_pos = 0, chunk = 0;
  for (int n = 0; n < kFrames; ++n) {
    while (audio_pos < (n + 1) * 1600) {
      const int size = std::min(kChunks[chunk++ % kChunks.size()], kAudioFrames - audio_pos);
      const std::int64_t t = audio_pos * kSecond / 48000;
      ASSERT_TRUE(write_audio(*w, pcm.data() + 2 * audio_pos, 2 * size, t, size * kSecond / 48000));
      ASSERT_TRUE(write_audio(*w, pcm.data(), 0, t, 0));  // writes nothing
      audio_pos += size;
    }
    auto r = write_video(*w, frame.data(), frame.size(), n * kSecond / kFps, kSecond / kFps);
    ASSERT_TRUE(r) << r.error();
  }
  auto done = finalize(std::move(w));
  ASSERT_TRUE(done) << done.error();

  auto probe = test::probe_media(file);
  ASSERT_TRUE(probe);
  const json video = test::find_stream(*probe, "video"), audio = test::find_stream(*probe, "audio");
  ASSERT_TRUE(video.is_object() && audio.is_object()) << probe->dump();
  EXPECT_EQ(video.value("codec_name", ""), "h264");
  EXPECT_EQ(video.value("profile", ""), "Main");
  EXPECT_EQ(video.value("width", 0), kWidth);
  EXPECT_EQ(video.value("height", 0), kHeight);
  EXPECT_EQ(video.value("r_frame_rate", ""), "30/1");
  EXPECT_EQ(video.value("nb_read_frames", ""), std::to_string(kFrames));
  // The video keeps the times it was given (the audio's priming must not push it later).
  EXPECT_NEAR(number(video, "duration"), 1.5, 0.5 / kFps);
  EXPECT_NEAR(number(probe->at("format"), "duration"), 1.5, 1.0 / kFps);
  EXPECT_EQ(audio.value("codec_name", ""), "aac");
  EXPECT_EQ(audio.value("profile", ""), "LC");
  EXPECT_EQ(audio.value("sample_rate", ""), "48000");
  EXPECT_EQ(audio.value("channels", 0), 2);

  const auto picture = test::decode_video_frame(file, 20);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->size(), frame.size());
  const auto* px = reinterpret_cast<const std::uint8_t*>(picture->data());
  for (int q = 0; q < 4; ++q) {
    const int cx = (q % 2) * kWidth / 2 + kWidth / 4, cy = (q / 2) * kHeight / 2 + kHeight / 4;
    const std::uint8_t* uv = px + kWidth * kHeight + (cy / 2) * kWidth + cx;
    EXPECT_NEAR(px[cy * kWidth + cx], kQuadrants[q].y, 4) << "quadrant " << q;
    EXPECT_NEAR(uv[0], kQuadrants[q].u, 4) << "quadrant " << q;
    EXPECT_NEAR(uv[1], kQuadrants[q].v, 4) << "quadrant " << q;
  }

  const auto sound = test::decode_audio(file);
  ASSERT_TRUE(sound);
  // Every sample written, plus at most the encoder's priming frame and the last frame's padding.
  EXPECT_GE(sound->size() / 2, static_cast<std::size_t>(kAudioFrames));
  EXPECT_LE(sound->size() / 2, static_cast<std::size_t>(kAudioFrames + 2 * 1024));
  for (int channel : {0, 1}) {
    const ToneFit fit = fit_tone(*sound, channel, 1000);
    EXPECT_NEAR(fit.amplitude, 16384, 16384 * 0.05) << "channel " << channel;
    EXPECT_LT(fit.residue, 0.01) << "channel " << channel;
  }
}

TEST(Mp4Writer, WithoutAudioTheWriterIgnoresSamplesAndKeeps60Fps) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "video.mp4";
  constexpr int kFrames = 30;
  auto opened = open_writer(file, kWidth, kHeight, 60, 1'000'000, false);
  ASSERT_TRUE(opened) << opened.error();
  auto w = std::move(*opened);
  EXPECT_FALSE(w->has_audio());
  const auto frame = quadrant_frame();
  const auto pcm = tone(1600, 1000);
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_TRUE(write_audio(*w, pcm.data(), pcm.size(), n * 166666, 166666));
    ASSERT_TRUE(write_video(*w, frame.data(), frame.size(), n * 166666, 166666));
  }
  auto done = finalize(std::move(w));
  ASSERT_TRUE(done) << done.error();

  auto probe = test::probe_media(file);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(test::find_stream(*probe, "audio").is_null()) << probe->dump();
  const json video = test::find_stream(*probe, "video");
  ASSERT_TRUE(video.is_object());
  EXPECT_EQ(video.value("r_frame_rate", ""), "60/1");
  EXPECT_EQ(video.value("nb_read_frames", ""), std::to_string(kFrames));
  EXPECT_NEAR(number(video, "duration"), 0.5, 1.0 / 60);
}

// Without finalize() the file keeps the fragments that were complete: a second each here.
TEST(Mp4Writer, DroppedWriterLeavesItsCompleteFragments) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "cut.mp4";
  auto opened = open_writer(file, kWidth, kHeight, 30, 1'000'000, true);
  ASSERT_TRUE(opened) << opened.error();
  auto w = std::move(*opened);
  const auto frame = quadrant_frame();
  const auto pcm = tone(1600, 1000);
  constexpr int kFrames = 75;
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_TRUE(write_audio(*w, pcm.data(), pcm.size(), n * kSecond / 30, kSecond / 30));
    ASSERT_TRUE(write_video(*w, frame.data(), frame.size(), n * kSecond / 30, kSecond / 30));
  }
  w.reset();

  ASSERT_TRUE(test::run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"}));
  auto probe = test::probe_media(file);
  ASSERT_TRUE(probe);
  const json video = test::find_stream(*probe, "video");
  ASSERT_TRUE(video.is_object() && test::find_stream(*probe, "audio").is_object()) << probe->dump();
  const int decoded = std::stoi(video.value("nb_read_frames", "0"));
  EXPECT_GE(decoded, 60);
  EXPECT_LT(decoded, kFrames);  // the fragment in progress was never written
}

TEST(Mp4Writer, FailuresNameTheStepAndTheSystemError) {
  test::TempDir tmp;
  test::write_text_file(tmp.path() / "plain", "not a folder");
  fs::create_directories(tmp.path() / "folder");
  struct Case {
    const char* name;
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {"parent is a regular file", tmp.path() / "plain" / "out.mp4", util::errno_text(ENOTDIR)},
      {"path is a folder", tmp.path() / "folder", "SinkWriter BeginWriting failed: Is a directory (0xFFFFFFEB)"},
  };
  for (const Case& c : cases) {
    auto w = open_writer(c.path, kWidth, kHeight, 30, 1'000'000, true);
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name;
  }

  auto w = open_writer(tmp.path() / "short.mp4", kWidth, kHeight, 30, 1'000'000, false);
  ASSERT_TRUE(w) << w.error();
  const std::vector<std::uint8_t> too_short(kWidth * kHeight);
  auto r = write_video(**w, too_short.data(), too_short.size(), 0, kSecond / 30);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WriteSample(video) failed: Invalid argument (0xFFFFFFEA)");
  EXPECT_TRUE(finalize(std::move(*w)));
}

}  // namespace
}  // namespace tavrino::recorder
