#include "recorder/mp4_writer.hpp"
#include "recorder/movie_header.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <span>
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

// Each decoded video frame's time, in seconds, as a player sees it.
struct FrameTime {
  double pts;
};
std::vector<FrameTime> frame_times(const fs::path& file) {
  std::vector<FrameTime> out;
  auto text = test::run_output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_frames", "-show_entries",
                                "frame=pts_time", "-of", "json", file.string()});
  if (!text) return out;
  const json j = json::parse(*text, nullptr, false);
  if (j.is_discarded()) return out;
  for (const json& f : j.value("frames", json::array()))
    out.push_back({number(f, "pts_time")});
  return out;
}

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
      ASSERT_TRUE(write_audio(*w, pcm.data() + 2 * audio_pos, 2 * size));
      ASSERT_TRUE(write_audio(*w, pcm.data(), 0));  // writes nothing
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
  // The movie header declares the length too, for players that stream the file.
  auto bytes = test::read_text_file(file);
  ASSERT_TRUE(bytes);
  const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto field = find_movie_header(head);
  ASSERT_TRUE(field) << field.error();
  const auto be32 = [&](std::size_t at) { return (std::uint32_t{head[at]} << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  EXPECT_NEAR(static_cast<double>(be32(field->duration_at)) / be32(field->timescale_at), 1.5, 1.0 / kFps);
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
    ASSERT_TRUE(write_audio(*w, pcm.data(), pcm.size()));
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
    ASSERT_TRUE(write_audio(*w, pcm.data(), pcm.size()));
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

// Frame times follow the recording's active time: a late frame skips slots and the frame before
// it lasts until it; a time that rounds onto a slot already taken (or before it) takes the next
// slot; nothing is refused or reordered. Times are in frame slots of 1 / fps here.
TEST(Mp4Writer, EachFrameLastsUntilTheNextOne) {
  struct Case {
    const char* name;
    int fps;
    std::vector<std::int64_t> times;  // 100-ns units
    std::int64_t last_duration;       // 100-ns units
    std::vector<int> slots;           // expected start slot of each frame
    std::vector<int> durations;       // expected durations in slots
  };
  constexpr std::int64_t D30 = 333'333, D60 = 166'666;
  const Case cases[] = {
      {"consecutive", 30, {0, D30, 2 * D30}, D30, {0, 1, 2}, {1, 1, 1}},
      {"skipped slots", 30, {0, D30, 4 * D30, 5 * D30, 9 * D30}, D30, {0, 1, 4, 5, 9}, {1, 3, 1, 4, 1}},
      {"same slot twice", 30, {0, D30, D30 + 1000, 3 * D30}, D30, {0, 1, 2, 3}, {1, 1, 1, 1}},
      {"earlier than the one before", 30, {0, 2 * D30, D30}, D30, {0, 2, 3}, {2, 1, 1}},
      {"long last frame", 30, {0, D30}, 5 * D30, {0, 1}, {1, 5}},
      {"60 fps with gaps", 60, {0, D60, 3 * D60, 4 * D60, 8 * D60}, D60, {0, 1, 3, 4, 8}, {1, 2, 1, 4, 1}},
  };
  const auto frame = quadrant_frame();
  for (const Case& c : cases) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "times.mp4";
    auto w = open_writer(file, kWidth, kHeight, static_cast<std::uint32_t>(c.fps), 1'000'000, false);
    ASSERT_TRUE(w) << w.error();
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      const std::int64_t duration = i + 1 < c.times.size() ? c.times[i + 1] - c.times[i] : c.last_duration;
      auto r = write_video(**w, frame.data(), frame.size(), c.times[i], duration);
      ASSERT_TRUE(r) << c.name << ": " << r.error();
    }
    auto done = finalize(std::move(*w));
    ASSERT_TRUE(done) << c.name << ": " << done.error();

    // A player shows a frame until the next one starts, and the last until the track ends.
    const auto times = frame_times(file);
    auto probe = test::probe_media(file);
    ASSERT_TRUE(probe) << c.name;
    ASSERT_EQ(times.size(), c.slots.size()) << c.name;
    const double slot = 1.0 / c.fps;
    const double end = number(test::find_stream(*probe, "video"), "duration");
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i].pts, c.slots[i] * slot, 0.001) << c.name << ", frame " << i;
      const double until = i + 1 < times.size() ? times[i + 1].pts : end;
      EXPECT_NEAR(until - times[i].pts, c.durations[i] * slot, 0.001) << c.name << ", frame " << i;
    }
    EXPECT_NEAR(number(probe->at("format"), "duration"), (c.slots.back() + c.durations.back()) * slot, 0.001)
        << c.name;
  }
}

// Every speed step, taken in any order between frames, keeps one valid H.264 Main stream that
// decodes without an error and still shows the picture.
TEST(Mp4Writer, SpeedStepsKeepOneValidMainStream) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "steps.mp4";
  auto opened = open_writer(file, kWidth, kHeight, 30, 1'000'000, false);
  ASSERT_TRUE(opened) << opened.error();
  auto& w = **opened;
  // The speed steps are libx264's; a hardware encoder (tried first where a render node
  // exists) has none.
  if (std::string_view(w.video_encoder()) != "libx264") GTEST_SKIP() << "encoder " << w.video_encoder();
  const int steps = w.video_speed_steps();
  ASSERT_GE(steps, 3);
  EXPECT_EQ(w.video_speed(), 0);
  EXPECT_EQ(w.set_video_speed(steps + 5), steps);  // clamped
  EXPECT_EQ(w.set_video_speed(-1), 0);
  auto frame = quadrant_frame();
  // 0, 1, ..., steps, ..., 1, 0, a few frames each; the last frames at the fastest step.
  std::vector<int> order;
  for (int k = 0; k <= steps; ++k) order.push_back(k);
  for (int k = steps - 1; k >= 0; --k) order.push_back(k);
  order.push_back(steps);
  constexpr int kPerStep = 7;
  int n = 0;
  for (int step : order) {
    EXPECT_EQ(w.set_video_speed(step), step);
    for (int i = 0; i < kPerStep; ++i, ++n) {
      // A bright bar moving down the left edge, so P-frames have motion to search.
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 16; ++x) frame[y * kWidth + x] = (y - n * 3 + 3 * kHeight) % kHeight < 20 ? 235 : 81;
      auto r = write_video(w, frame.data(), frame.size(), n * kSecond / 30, kSecond / 30);
      ASSERT_TRUE(r) << r.error();
    }
  }
  auto done = finalize(std::move(*opened));
  ASSERT_TRUE(done) << done.error();

  EXPECT_TRUE(test::run_output({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}));
  auto probe = test::probe_media(file);
  ASSERT_TRUE(probe);
  const json video = test::find_stream(*probe, "video");
  EXPECT_EQ(video.value("profile", ""), "Main");
  EXPECT_EQ(video.value("nb_read_frames", ""), std::to_string(n));
  const auto picture = test::decode_video_frame(file, n - 2);
  ASSERT_TRUE(picture);
  const auto* px = reinterpret_cast<const std::uint8_t*>(picture->data());
  for (int q = 0; q < 4; ++q) {
    const int cx = (q % 2) * kWidth / 2 + kWidth / 4, cy = (q / 2) * kHeight / 2 + kHeight / 4;
    EXPECT_NEAR(px[cy * kWidth + cx], kQuadrants[q].y, 6) << "quadrant " << q;
  }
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
