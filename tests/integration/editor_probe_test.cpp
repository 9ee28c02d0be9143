// The editor's source and probe on real files: made by the ffmpeg command and by the recorder's
// own MP4 writer, including broken ones, which must give the probe's error texts and no crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "editor_engine/probe.hpp"
#include "editor_engine/video_source.hpp"
#include "recorder/event_log.hpp"
#include "recorder/mp4_writer.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::editor {
namespace {

namespace fs = std::filesystem;

// Files shared by the tests of this suite, made once.
class EditorProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const auto ffmpeg = [](const std::vector<std::string>& args, const fs::path& out) {
      ASSERT_TRUE(test::ffmpeg_make(args, out)) << "ffmpeg failed for " << out;
    };
    // Two flat halves (blue-ish on top, yellow-ish below) with a mono 44.1 kHz tone.
    ffmpeg({"-f", "lavfi", "-i", "color=c=0x2040C0:s=320x240:r=30:d=2,drawbox=x=0:y=120:w=320:h=120:color=0xE0E020:t=fill",
            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-c:v", "libx264", "-pix_fmt",
            "yuv420p", "-c:a", "aac", "-ac", "1", "-shortest"},
           path("av.mp4"));
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=322x182:r=30000/1001:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
           path("silent_2997.mp4"));
    // An elementary stream: no container, so no duration and no time stamps.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=30", "-frames:v", "300", "-c:v", "libx264", "-f", "h264"},
           path("raw.h264"));
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}, path("audio_only.m4a"));
    // The index of a plain MP4 is written last: cutting the file loses it.
    std::ifstream whole(path("av.mp4"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(path("truncated.mp4"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    std::ofstream(path("garbage.mp4"), std::ios::binary) << std::string(4096, 'x');
    fs::create_directory(path("folder.mp4"));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static fs::path path(const std::string& name) { return dir_->path() / name; }

  static std::unique_ptr<test::TempDir> dir_;
};
std::unique_ptr<test::TempDir> EditorProbe::dir_;

TEST_F(EditorProbe, DescribesFilesMadeByFfmpeg) {
  struct Case {
    const char* file;
    double fps;
    std::uint32_t width, height;
    double duration;
    bool has_audio;
  };
  const Case cases[] = {
      {"av.mp4", 30, 320, 240, 2.0, true},
      {"silent_2997.mp4", 30000.0 / 1001, 322, 182, 1.0, false},
      // No declared length: 300 frames counted at 30 fps, the last at 9.9667 s.
      {"raw.h264", 30, 160, 120, 10.0, false},
  };
  for (const Case& c : cases) {
    auto info = probe_video(path(c.file));
    ASSERT_TRUE(info) << c.file << ": " << info.error();
    EXPECT_NEAR(info->fps, c.fps, 1e-3) << c.file;
    EXPECT_EQ(info->width, c.width) << c.file;
    EXPECT_EQ(info->height, c.height) << c.file;
    EXPECT_NEAR(info->duration, c.duration, 0.05) << c.file;
    EXPECT_EQ(info->has_audio, c.has_audio) << c.file;
    EXPECT_FALSE(info->has_events) << c.file;
  }
}

TEST_F(EditorProbe, BrokenFilesGiveTheirTexts) {
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"missing.mp4", "Failed opening video " + path("missing.mp4").string() + ": No such file or directory (0xFFFFFFFE)"},
      {"garbage.mp4", "Failed opening video " + path("garbage.mp4").string() +
                          ": Invalid data found when processing input (0xBEBBB1B7)"},
      {"truncated.mp4", "Failed opening video " + path("truncated.mp4").string() +
                            ": Invalid data found when processing input (0xBEBBB1B7)"},
      {"audio_only.m4a", "Video stream not found: Stream not found (0xADABAC08)"},
      {"folder.mp4", "Failed opening video " + path("folder.mp4").string() + ": Is a directory (0xFFFFFFEB)"},
  };
  for (const Case& c : cases) {
    auto info = probe_video(path(c.file));
    ASSERT_FALSE(info) << c.file;
    EXPECT_EQ(info.error(), c.error) << c.file;
  }
}

TEST_F(EditorProbe, SidecarMustBeAFile) {
  const fs::path video = path("silent_2997.mp4");
  const fs::path sidecar = sidecar_path_for(video);
  fs::create_directory(sidecar);
  auto info = probe_video(video);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->has_events);
  EXPECT_FALSE(load_preview_events(video, info->width, info->height));
  fs::remove(sidecar);

  // What the recorder writes for a 644 × 364 region at (1000, 500) shown in the 322 × 182 video.
  recorder::StoredEvents ev;
  ev.width = 644;
  ev.height = 364;
  ev.origin_x = 1000;
  ev.origin_y = 500;
  ev.clicks = {{1000, 1322, 591, "left"}, {2900, 5000, 600, "right"}};
  ASSERT_TRUE(recorder::write_events_file(sidecar, ev));
  info = probe_video(video);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->has_events);
  auto preview = load_preview_events(video, info->width, info->height);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->clicks.size(), 1u);
  EXPECT_DOUBLE_EQ(preview->clicks[0].nx, 0.5);
  EXPECT_DOUBLE_EQ(preview->clicks[0].ny, 0.25);
  EXPECT_EQ(preview->windows, (std::vector<ClickWindow>{{820, 2650}}));

  // A sidecar that does not parse: the video still opens, with events but no preview.
  std::ofstream(sidecar) << "{\"clicks\":";
  info = probe_video(video);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->has_events);
  EXPECT_FALSE(load_preview_events(video, info->width, info->height));
  fs::remove(sidecar);
}

// Channel values of a BGRA pixel close to an RGB colour (the YUV round trip moves them a little).
void expect_bgra_near(const std::uint8_t* px, int r, int g, int b, const char* where) {
  EXPECT_NEAR(px[0], b, 6) << where;
  EXPECT_NEAR(px[1], g, 6) << where;
  EXPECT_NEAR(px[2], r, 6) << where;
  EXPECT_EQ(px[3], 255) << where;
}

TEST_F(EditorProbe, SourceGivesBgraFramesThenAudio) {
  auto opened = open_video_source(path("av.mp4"));
  ASSERT_TRUE(opened) << opened.error();
  VideoSource& src = **opened;
  ASSERT_EQ(src.width(), 320u);
  ASSERT_EQ(src.height(), 240u);
  ASSERT_TRUE(src.has_audio());

  std::vector<std::uint8_t> bytes;
  int frames = 0;
  std::optional<Sample> previous;
  for (;;) {
    auto s = src.read_video();
    ASSERT_TRUE(s) << s.error();
    if (!*s) break;
    const Sample& sample = **s;
    EXPECT_EQ(sample.kind, StreamKind::video);
    EXPECT_NEAR(static_cast<double>(sample.time), frames * 1e7 / 30, 1.0) << "frame " << frames;
    EXPECT_NEAR(static_cast<double>(sample.duration), 1e7 / 30, 1.0) << "frame " << frames;
    if (previous) {
      // Only the newest sample has bytes.
      auto stale = src.read_sample_bytes(*previous, bytes);
      EXPECT_FALSE(stale);
    }
    if (frames % 15 == 0) {
      auto r = src.read_sample_bytes(sample, bytes);
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(bytes.size(), 320u * 240 * 4);
      expect_bgra_near(&bytes[(10 * 320 + 10) * 4], 0x20, 0x40, 0xC0, "top left");
      expect_bgra_near(&bytes[(230 * 320 + 310) * 4], 0xE0, 0xE0, 0x20, "bottom right");
    }
    previous = sample;
    ++frames;
  }
  EXPECT_EQ(frames, 60);
  // The end stays the end.
  auto after = src.read_video();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  // Audio read after every video frame: the whole track, as stereo 48 kHz, blocks back to back.
  std::int64_t samples = 0;
  std::optional<Sample> last;
  int peak_left = 0;
  bool channels_equal = true;
  for (;;) {
    auto s = src.read_audio();
    ASSERT_TRUE(s) << s.error();
    if (!*s) break;
    const Sample& block = **s;
    EXPECT_EQ(block.kind, StreamKind::audio);
    if (last) EXPECT_EQ(block.time, last->time + last->duration);
    else EXPECT_NEAR(static_cast<double>(block.time), 0, 1e5);  // within 10 ms of the start
    auto pcm = src.audio_pcm();
    ASSERT_EQ(pcm.size() % 2, 0u);
    auto r = src.read_sample_bytes(block, bytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(bytes.size(), pcm.size() * 2);
    EXPECT_NEAR(static_cast<double>(block.duration), pcm.size() / 2 * 1e7 / 48000, 1.0);
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
      peak_left = std::max(peak_left, std::abs(static_cast<int>(pcm[i])));
      channels_equal = channels_equal && pcm[i] == pcm[i + 1];
    }
    samples += static_cast<std::int64_t>(pcm.size() / 2);
    last = block;
  }
  EXPECT_NEAR(static_cast<double>(samples), 2.0 * 48000, 2048);
  EXPECT_GT(peak_left, 1000);
  EXPECT_TRUE(channels_equal) << "a mono track is the same on both channels";
}

TEST_F(EditorProbe, SilentSourceHasNoAudioBlocks) {
  auto opened = open_video_source(path("silent_2997.mp4"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE((*opened)->has_audio());
  auto a = (*opened)->read_audio();
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(*a);
  EXPECT_TRUE((*opened)->audio_pcm().empty());
}

// A recording as the recorder's writer makes it: a bright bar that moves 8 pixels a frame.
void write_clip(const fs::path& file, int seconds, bool finish) {
  constexpr int kW = 640, kH = 360, kFps = 30;
  auto w = recorder::open_writer(file, kW, kH, kFps, 2'000'000, true);
  ASSERT_TRUE(w) << w.error();
  std::vector<std::uint8_t> frame(kW * kH * 3 / 2, 128);
  std::vector<std::int16_t> pcm(2 * 1600, 3000);
  for (int n = 0; n < seconds * kFps; ++n) {
    const int bar = n * 8 % kW;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) frame[y * kW + x] = (x - bar + kW) % kW < 64 ? 235 : 16;
    ASSERT_TRUE(recorder::write_audio(**w, pcm.data(), pcm.size()));
    ASSERT_TRUE(recorder::write_video(**w, frame.data(), frame.size(), n * k_units_per_second / kFps,
                                      k_units_per_second / kFps));
  }
  if (finish) {
    auto r = recorder::finalize(std::move(*w));
    ASSERT_TRUE(r) << r.error();
  }
}

TEST_F(EditorProbe, RecorderFiles) {
  const fs::path done = path("recorded.mp4");
  ASSERT_NO_FATAL_FAILURE(write_clip(done, 2, true));
  auto info = probe_video(done);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 360u);
  EXPECT_NEAR(info->fps, 30, 1e-6);
  EXPECT_NEAR(info->duration, 2.0, 0.05);
  EXPECT_TRUE(info->has_audio);

  // Frame 10 has its bar at x 80..143: bright there, dark elsewhere.
  auto src = open_video_source(done);
  ASSERT_TRUE(src) << src.error();
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n <= 10; ++n) {
    auto s = (*src)->read_video();
    ASSERT_TRUE(s && *s) << n;
    if (n == 10) {
      ASSERT_TRUE((*src)->read_sample_bytes(**s, bytes));
      EXPECT_GT(bytes[(180 * 640 + 110) * 4 + 1], 200);
      EXPECT_LT(bytes[(180 * 640 + 300) * 4 + 1], 30);
    }
  }

  // A recording cut off before its end (never finalised, then cut at 70 %): its fragments
  // still open, and reading goes up to the cut and ends, with an end or an error text.
  const fs::path cut = path("cut.mp4");
  ASSERT_NO_FATAL_FAILURE(write_clip(cut, 4, false));
  fs::resize_file(cut, fs::file_size(cut) * 7 / 10);
  auto cut_info = probe_video(cut);
  ASSERT_TRUE(cut_info) << cut_info.error();
  EXPECT_EQ(cut_info->width, 640u);
  auto cut_src = open_video_source(cut);
  ASSERT_TRUE(cut_src) << cut_src.error();
  int frames = 0;
  for (;;) {
    auto s = (*cut_src)->read_video();
    if (!s) {
      EXPECT_FALSE(s.error().empty());
      break;
    }
    if (!*s) break;
    ASSERT_TRUE((*cut_src)->read_sample_bytes(**s, bytes));
    ++frames;
  }
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 4 * 30);
  for (;;) {
    auto a = (*cut_src)->read_audio();
    if (!a || !*a) break;
  }
}

// The keyframes' times in seconds, as ffprobe lists the packets.
std::vector<double> keyframe_times(const fs::path& file) {
  const auto out = test::run_output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "packet=pts_time,flags", "-of", "csv=p=0", file.string()});
  EXPECT_TRUE(out) << file;
  std::vector<double> times;
  std::istringstream lines(out.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
      times.push_back(std::stod(line.substr(0, comma)));
  }
  return times;
}

// A seek lands on the keyframe at or before its time, the audio a little before it; a file
// without time stamps is read from its start. Pictures of the encoder's kind (8-bit 4:2:0, BT.601
// or unspecified, limited range) come out as NV12 without BGRA.
TEST_F(EditorProbe, SeekGoesToTheKeyframeBefore) {
  ASSERT_NO_FATAL_FAILURE(write_clip(path("seekable.mp4"), 4, true));
  struct Case {
    const char* file;
    double seek_s;
    bool timed;  // false: no time stamps, read from the start
    bool nv12;   // the ffmpeg-made raw stream is 4:4:4
  };
  const Case cases[] = {
      {"seekable.mp4", 2.5, true, true},
      {"seekable.mp4", 3.4, true, true},
      {"av.mp4", 1.5, true, true},
      {"raw.h264", 5.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.seek_s));
    auto src = open_video_source(path(c.file));
    ASSERT_TRUE(src) << src.error();
    const auto t = static_cast<std::int64_t>(c.seek_s * k_units_per_second);
    ASSERT_TRUE((*src)->seek(t));
    auto v = (*src)->read_video();
    ASSERT_TRUE(v && *v);
    // A keyframe at or before the time; the recorder's files have one at least every second.
    const double landed = static_cast<double>((*v)->time) / k_units_per_second;
    const std::vector<double> keys = c.timed ? keyframe_times(path(c.file)) : std::vector<double>{0.0};
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](double k) { return std::abs(k - landed) < 0.002; }))
        << landed;
    EXPECT_LE(landed, c.seek_s);
    if (c.timed && keys.back() > 1) {
      EXPECT_GT(landed, c.seek_s - 1.05);
    }
    std::vector<std::uint8_t> nv12;
    auto direct = (*src)->read_sample_nv12(**v, nv12);
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*direct, c.nv12);
    EXPECT_EQ(nv12.size(), *direct ? std::size_t{(*src)->width()} * (*src)->height() * 3 / 2 : 0u);
    if ((*src)->has_audio()) {
      auto a = (*src)->read_audio();
      ASSERT_TRUE(a && *a);
      const double first = static_cast<double>((*a)->time) / k_units_per_second;
      EXPECT_LE(first, c.seek_s - 0.1);
      EXPECT_GT(first, c.seek_s - 0.5);
    }
    EXPECT_FALSE((*src)->seek(t)) << "only before the first read";
  }
}

}  // namespace
}  // namespace tavrino::editor
