// The editor's jobs on real files: trims, zoom renders and GIF exports read back by decoding
// them, the same-file guard, broken sources, and a stop half-way. Every job must leave its source
// exactly as it was.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "editor_engine/editor_jobs.hpp"
#include "editor_engine/probe.hpp"
#include "editor_engine/video_source.hpp"
#include "recorder/event_log.hpp"
#include "recorder/mp4_writer.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"
#include "support/video_frames.hpp"
#include "util/text.hpp"

namespace tavrino::editor {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 320, kH = 240;
constexpr int kBits = 10;  // the counter clip's frame number, as bars across the top half

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What "unchanged" means for a source: same inode, size, modification time and bytes.
struct Fingerprint {
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  std::string bytes;
  bool operator==(const Fingerprint& o) const {
    return inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           bytes == o.bytes;
  }
};
Fingerprint fingerprint(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_size, st.st_mtim, file_bytes(p)};
}

// A clip from the recorder's writer whose frame n shows n in binary: bar i (32 pixels wide) is
// white when bit i is set. With sound: a 1 kHz square wave.
void write_counter_clip(const fs::path& file, int seconds, bool sound) {
  constexpr int kFps = 30;
  auto w = recorder::open_writer(file, kW, kH, kFps, 2'000'000, sound);
  ASSERT_TRUE(w) << w.error();
  std::vector<std::uint8_t> nv12(kW * kH * 3 / 2, 128);
  std::vector<std::int16_t> pcm(2 * 1600);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 2) % 48 < 24 ? 3000 : -3000;
  for (int n = 0; n < seconds * kFps; ++n) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) nv12[y * kW + x] = y < kH / 2 && (n >> (x / 32) & 1) ? 235 : 16;
    if (sound) {
      ASSERT_TRUE(recorder::write_audio(**w, pcm.data(), pcm.size()));
    }
    ASSERT_TRUE(recorder::write_video(**w, nv12.data(), nv12.size(), n * k_units_per_second / kFps,
                                      k_units_per_second / kFps));
  }
  auto r = recorder::finalize(std::move(*w));
  ASSERT_TRUE(r) << r.error();
}

int counter_of(const test::RgbFrame& f) {
  int n = 0;
  for (int i = 0; i < kBits; ++i)
    if (f.at(16 + 32 * i, kH / 4)[0] > 128) n |= 1 << i;
  return n;
}

std::vector<test::RgbFrame> decode_all(const fs::path& file) {
  std::vector<test::RgbFrame> frames;
  auto n = test::for_each_video_frame(file, [&](const test::RgbFrame& f) { frames.push_back(f); });
  EXPECT_TRUE(n) << file << ": " << (n ? "" : n.error());
  return frames;
}

const test::RgbFrame& frame_near(const std::vector<test::RgbFrame>& frames, double t_ms) {
  const test::RgbFrame* best = &frames.front();
  for (const auto& f : frames)
    if (std::abs(f.pts_ms - t_ms) < std::abs(best->pts_ms - t_ms)) best = &f;
  return *best;
}

struct JobRun {
  JobOutcome outcome;
  std::vector<int> progress;
};

class EditorJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    const auto ffmpeg = [](const std::vector<std::string>& args, const fs::path& out) {
      ASSERT_TRUE(test::ffmpeg_make(args, out)) << "ffmpeg failed for " << out;
    };
    ASSERT_NO_FATAL_FAILURE(write_counter_clip(path("counter.mp4"), 10, true));
    ASSERT_NO_FATAL_FAILURE(write_counter_clip(path("counter_silent.mp4"), 10, false));
    // Red grows from left to right, green from top to bottom, no blue: where a picture comes
    // from is readable from its colour, and blue is only ever a click ring.
    ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=320x240:r=30:d=5,geq=r='X*255/319':g='Y*255/239':b=0", "-c:v", "libx264",
            "-crf", "4", "-pix_fmt", "yuv420p"},
           path("gradient.mp4"));
    // Recorded on a 640 × 480 region at (1000, 500): the click lands at (20, 20) in the video.
    recorder::StoredEvents ev;
    ev.width = 640;
    ev.height = 480;
    ev.origin_x = 1000;
    ev.origin_y = 500;
    ev.clicks = {{2000, 1040, 540, "left"}};
    ASSERT_TRUE(recorder::write_events_file(sidecar_path_for(path("gradient.mp4")), ev));
    // Few colours (a flat screen with a box): the exact palette, no colour quantisation.
    ffmpeg({"-f", "lavfi", "-i", "color=c=0x336699:s=1280x720:r=60:d=3,drawbox=x=100:y=100:w=400:h=200:color=0xF0F0F0:t=fill",
            "-c:v", "libx264", "-pix_fmt", "yuv420p"},
           path("hd60.mp4"));
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
           path("small30.mp4"));
    // Without its index (written last in a plain MP4) the file does not open.
    const std::string whole = file_bytes(path("small30.mp4"));
    std::ofstream(path("truncated.mp4"), std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    std::ofstream(path("garbage.mp4"), std::ios::binary) << std::string(4096, 'x');
    for (const char* broken : {"truncated.mp4", "garbage.mp4"})
      ASSERT_TRUE(recorder::write_events_file(sidecar_path_for(path(broken)), ev));
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static fs::path path(const std::string& name) { return dir_->path() / name; }
  // A fixture clip for `kind` copied into `dir` (with its sidecar for the zoom), so that the job's
  // folder holds nothing else.
  static fs::path copy_source_for(JobKind kind, const fs::path& dir) {
    const fs::path src = dir / "clip.mp4";
    fs::copy_file(path(kind == JobKind::auto_zoom ? "gradient.mp4" : "counter.mp4"), src);
    if (kind == JobKind::auto_zoom) fs::copy_file(sidecar_path_for(path("gradient.mp4")), sidecar_path_for(src));
    return src;
  }

  // Runs one job; checks that it left its source as it was, that its outcome is one of the
  // three with exactly the fields that go with it, and that its progress only rose.
  static JobRun run(const JobRequest& request, const JobProgress& on_progress = {},
                 const std::atomic<bool>* stop_flag = nullptr) {
    const Fingerprint before = fingerprint(request.source);
    std::atomic<bool> never{false};
    JobRun r;
    r.outcome = run_editor_job(
        request,
        [&](int p) {
          r.progress.push_back(p);
          if (on_progress) on_progress(p);
        },
        stop_flag ? *stop_flag : never);
    EXPECT_TRUE(fingerprint(request.source) == before) << request.source << " was changed";
    switch (r.outcome.status) {
      case JobStatus::done:
        EXPECT_TRUE(r.outcome.error.empty()) << r.outcome.error;
        EXPECT_TRUE(fs::is_regular_file(r.outcome.output)) << r.outcome.output;
        EXPECT_FALSE(r.progress.empty());
        EXPECT_EQ(r.progress.empty() ? -1 : r.progress.back(), 100);
        break;
      case JobStatus::failed:
        EXPECT_FALSE(r.outcome.error.empty());
        EXPECT_TRUE(r.outcome.output.empty());
        break;
      case JobStatus::cancelled:
        EXPECT_TRUE(r.outcome.error.empty() && r.outcome.output.empty());
        break;
    }
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
    return r;
  }

  static std::unique_ptr<test::TempDir> dir_;
};
std::unique_ptr<test::TempDir> EditorJobs::dir_;

TEST_F(EditorJobs, TrimKeepsTheRangeFromZero) {
  struct Case {
    const char* source;
    double start, end;
    int first, last;  // source frames kept
    bool sound;
  };
  const Case cases[] = {
      {"counter.mp4", 2, 5, 60, 150, true},
      {"counter_silent.mp4", 2, 5, 60, 150, false},
      {"counter.mp4", 8, 0, 240, 299, true},  // end not after start: to the end
      {"counter.mp4", -3, 1, 0, 30, true},    // start below 0: from 0
      // A start between keyframes (one a second), past several of them: the source is moved to
      // the keyframe before it and still gives every frame from the start on.
      {"counter.mp4", 6.52, 7.51, 196, 225, true},
      {"counter_silent.mp4", 9.19, 0, 276, 299, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
    JobRequest request;
    request.kind = JobKind::trim;
    request.source = path(c.source);
    request.start = c.start;
    request.end = c.end;
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    EXPECT_EQ(r.outcome.output.parent_path(), dir_->path());
    EXPECT_TRUE(r.outcome.output.filename().string().starts_with(fs::path(c.source).stem().string() + "_trim_"));
    EXPECT_EQ(r.outcome.output.extension(), ".mp4");
    // Frames 0..85, then 95 and 100, nothing between.
    for (int p : r.progress) EXPECT_TRUE(p <= 85 || p == 95 || p == 100) << p;
    EXPECT_EQ(std::count(r.progress.begin(), r.progress.end(), 95), 1);

    const auto frames = decode_all(r.outcome.output);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.last - c.first + 1));
    EXPECT_EQ(counter_of(frames.front()), c.first);
    EXPECT_EQ(counter_of(frames.back()), c.last);
    // Each frame at its own time less the start (a start between frames leaves the gap).
    const double start_ms = std::max(c.start, 0.0) * 1000;
    EXPECT_NEAR(frames.front().pts_ms, c.first * 1000.0 / 30 - start_ms, 1);
    EXPECT_NEAR(frames.back().pts_ms, c.last * 1000.0 / 30 - start_ms, 1);

    const auto probe = test::probe_media(r.outcome.output);
    ASSERT_TRUE(probe);
    const auto audio = test::find_stream(*probe, "audio");
    EXPECT_EQ(!audio.is_null(), c.sound);
    if (c.sound) {
      const auto pcm = test::decode_audio(r.outcome.output);
      ASSERT_TRUE(pcm);
      const double seconds = static_cast<double>(pcm->size()) / 2 / 48000;
      EXPECT_NEAR(seconds, (c.last - c.first + 1) / 30.0, 0.1);
      EXPECT_GT(*std::max_element(pcm->begin(), pcm->end()), 1500);
    }
    fs::remove(r.outcome.output);
  }
}

// A flat picture's colour through a trim: a file the encoder takes as it is (the recorder's, BT.601
// limited range) and one in another matrix (BT.709) must both come out as they went in.
TEST_F(EditorJobs, TrimKeepsColours) {
  {
    // RGB (200, 40, 40) in BT.601 limited range.
    auto w = recorder::open_writer(path("red601.mp4"), kW, kH, 30, 2'000'000, false);
    ASSERT_TRUE(w) << w.error();
    std::vector<std::uint8_t> nv12(kW * kH * 3 / 2, 91);
    for (std::size_t i = kW * kH; i < nv12.size(); i += 2) {
      nv12[i] = 104;
      nv12[i + 1] = 198;
    }
    for (int n = 0; n < 60; ++n)
      ASSERT_TRUE(recorder::write_video(**w, nv12.data(), nv12.size(), n * k_units_per_second / 30, k_units_per_second / 30));
    ASSERT_TRUE(recorder::finalize(std::move(*w)));
  }
  ASSERT_TRUE(test::ffmpeg_make({"-f", "lavfi", "-i", "color=c=0xC82828:s=320x240:r=30:d=2", "-vf",
                                 "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
                                 "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-c:v",
                                 "libx264", "-crf", "4"},
                                path("red709.mp4")));
  for (const char* name : {"red601.mp4", "red709.mp4"}) {
    SCOPED_TRACE(name);
    JobRequest request;
    request.kind = JobKind::trim;
    request.source = path(name);
    request.start = 0.5;
    request.end = 1.5;
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    const auto source = decode_all(path(name));
    const auto trimmed = decode_all(r.outcome.output);
    ASSERT_FALSE(source.empty());
    ASSERT_FALSE(trimmed.empty());
    const std::uint8_t* in = source.front().at(kW / 2, kH / 2);
    const std::uint8_t* out = trimmed.back().at(kW / 2, kH / 2);
    // The source as made (the test's decoder reads each file's own matrix); then the trim as the source.
    EXPECT_NEAR(in[0], 200, 8);
    EXPECT_NEAR(in[1], 40, 8);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], in[c], 4) << "channel " << c;
    fs::remove(r.outcome.output);
  }
}

// The gradient clip at the video's own size: source pixel (x, y) has red x·255/319 and green
// y·255/239. A frame zoomed by m around a crop at the origin shows pixel (x/m, y/m) at (x, y).
void expect_view(const test::RgbFrame& f, double m, const char* what) {
  for (const auto& [x, y] : {std::pair{40, 30}, {160, 120}, {300, 200}}) {
    EXPECT_NEAR(f.at(x, y)[0], x / m * 255 / 319, 12) << what << " red at " << x << ", " << y;
    EXPECT_NEAR(f.at(x, y)[1], y / m * 255 / 239, 12) << what << " green at " << x << ", " << y;
  }
}

// Pixels within 60 of (cx, cy) whose blue only a ring can give.
int ring_pixels(const test::RgbFrame& f, int cx, int cy) {
  int n = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 60 * 60 && f.at(x, y)[2] > 100) ++n;
  return n;
}

TEST_F(EditorJobs, ZoomMagnifiesAroundTheClick) {
  // One click at 2000 ms at (20, 20) with Z = 2: window [1820, 3650], fully zoomed from 2060 to
  // 3270. The camera heads for the corner, so the 160 × 120 crop sits at the origin from the
  // first frames of the window on, and the click shows at (40, 40).
  for (const bool rings : {true, false}) {
    SCOPED_TRACE(rings ? "rings" : "no rings");
    JobRequest request;
    request.kind = JobKind::auto_zoom;
    request.source = path("gradient.mp4");
    request.zoom_scale = 2;
    request.draw_clicks = rings;
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    EXPECT_TRUE(r.outcome.output.filename().string().starts_with("gradient_zoom_"));
    for (int p : r.progress) EXPECT_TRUE(p <= 85 || p == 95 || p == 100) << p;

    const auto frames = decode_all(r.outcome.output);
    ASSERT_EQ(frames.size(), 150u);
    expect_view(frame_near(frames, 1000), 1, "before the window");
    expect_view(frame_near(frames, 3000), 2, "in the middle");
    expect_view(frame_near(frames, 4500), 1, "after the window");
    // 100 ms after the click the ring (radius 14, twice that zoomed) is bright; 700 ms after, gone.
    if (rings) EXPECT_GT(ring_pixels(frame_near(frames, 2100), 40, 40), 50);
    else EXPECT_EQ(ring_pixels(frame_near(frames, 2100), 40, 40), 0);
    EXPECT_EQ(ring_pixels(frame_near(frames, 2700), 40, 40), 0);
    fs::remove(r.outcome.output);
  }
}

TEST_F(EditorJobs, ZoomNeedsTheSidecar) {
  JobRequest request;
  request.kind = JobKind::auto_zoom;
  request.source = path("counter.mp4");
  const JobRun r = run(request);
  ASSERT_EQ(r.outcome.status, JobStatus::failed);
  EXPECT_EQ(r.outcome.error, "Read events failed: " + util::errno_text(ENOENT));
}

struct GifClose {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

TEST_F(EditorJobs, GifExport) {
  struct Case {
    const char* source;
    double start, end;
    int width, height, pictures;
    int first_counter;  // the counter clip's first picture, then every third frame; -1: not a counter clip
    int duration_cs;    // how long the GIF plays: the range's length
  };
  const Case cases[] = {
      {"hd60.mp4", 0, 0, 720, 405, 36, -1, 300},    // every fifth frame of 3 s at 60 fps
      {"small30.mp4", 0, 0, 320, 240, 30, -1, 300},  // every third frame of 3 s at 30 fps, at its own size
      // From a start past several keyframes (one a second) and between two of them.
      {"counter_silent.mp4", 6.55, 8, 320, 240, 15, 197, 145},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    JobRequest request;
    request.kind = JobKind::export_gif;
    request.source = path(c.source);
    request.start = c.start;
    request.end = c.end;
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    EXPECT_TRUE(r.outcome.output.filename().string().starts_with(fs::path(c.source).stem().string() + "_clip_"));
    EXPECT_EQ(r.outcome.output.extension(), ".gif");
    for (int p : r.progress) EXPECT_TRUE(p <= 95 || p == 100) << p;

    int err = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpenFileName(r.outcome.output.c_str(), &err));
    ASSERT_TRUE(gif) << GifErrorString(err);
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->SWidth, c.width);
    EXPECT_EQ(gif->SHeight, c.height);
    ASSERT_EQ(gif->ImageCount, c.pictures);
    bool loops = false;
    const SavedImage& first = gif->SavedImages[0];
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
      const ExtensionBlock& b = first.ExtensionBlocks[i];
      const ExtensionBlock& next = first.ExtensionBlocks[i + 1];
      loops = loops || (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                        std::string(reinterpret_cast<const char*>(b.Bytes), 11) == "NETSCAPE2.0" &&
                        next.ByteCount == 3 && next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0);
    }
    EXPECT_TRUE(loops) << "NETSCAPE2.0 with loop count 0";
    int played_cs = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb{};
      ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK) << i;
      // Each picture shows for the source time up to the next one: 8 or 9 hundredths at 60
      // fps (every fifth frame), 10 at 30 fps (every third); the first and last also cover
      // the bits of the range before and after them.
      const bool inner = i > 0 && i + 1 < gif->ImageCount;
      if (inner) {
        EXPECT_TRUE(gcb.DelayTime >= 8 && gcb.DelayTime <= 10) << i << ": " << gcb.DelayTime;
      }
      played_cs += gcb.DelayTime;
      EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR) << i;
      EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT) << i;
      const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
      EXPECT_TRUE(d.Left == 0 && d.Top == 0 && d.Width == c.width && d.Height == c.height && d.ColorMap) << i;
      if (c.first_counter < 0 || !d.ColorMap) continue;
      int n = 0;
      for (int bit = 0; bit < kBits; ++bit) {
        const GifByteType index = gif->SavedImages[i].RasterBits[kH / 4 * c.width + 16 + 32 * bit];
        if (index < d.ColorMap->ColorCount && d.ColorMap->Colors[index].Green > 128) n |= 1 << bit;
      }
      EXPECT_EQ(n, c.first_counter + 3 * i) << "picture " << i;
    }
    EXPECT_EQ(played_cs, c.duration_cs);
    fs::remove(r.outcome.output);
  }
}

TEST_F(EditorJobs, OutputThatIsTheSourceIsRefused) {
  const fs::path src = path("counter.mp4");
  const fs::path sub = dir_->path() / "guard";
  fs::create_directories(sub);
  fs::create_hard_link(src, sub / "hard.mp4");
  fs::create_symlink(src, sub / "soft.mp4");
  std::ofstream(sub / "other.mp4") << "x";
  struct Case {
    fs::path output;
    bool refused;
  };
  const Case cases[] = {
      {src, true},
      {dir_->path() / "guard" / ".." / "counter.mp4", true},
      {sub / "hard.mp4", true},  // another name of the same file
      {sub / "soft.mp4", true},
      {sub / "other.mp4", false},
      {sub / "missing.mp4", false},
  };
  for (const Case& c : cases) EXPECT_EQ(output_is_source(src, c.output), c.refused) << c.output;
}

// An export never replaces a file: with every name a job could choose in the next minute taken
// (earlier exports, and hard links of the source itself), each job writes under the first free
// numbered name after its own and leaves every other file as it was.
TEST_F(EditorJobs, ExportsNeverReplaceAnEarlierFile) {
  test::TempDir own;
  const fs::path copy = own.path() / "clip.mp4";
  fs::copy_file(path("gradient.mp4"), copy);
  fs::copy_file(sidecar_path_for(path("gradient.mp4")), sidecar_path_for(copy));
  struct Case {
    JobKind kind;
    const char* tag;
    const char* extension;
    bool hard_links;  // the taken names are the source under other names, or earlier exports
  };
  const Case cases[] = {
      {JobKind::trim, "trim", ".mp4", false},
      {JobKind::auto_zoom, "zoom", ".mp4", false},
      {JobKind::export_gif, "clip", ".gif", false},
      {JobKind::trim, "trim", ".mp4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + (c.hard_links ? " over hard links" : " over earlier exports"));
    std::vector<fs::path> taken;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 60; ++t) {
      const fs::path name = own.path() / ("clip_" + std::string(c.tag) + "_" + std::to_string(t % 10000) + c.extension);
      if (fs::exists(name)) continue;
      if (c.hard_links)
        fs::create_hard_link(copy, name);
      else
        std::ofstream(name) << "earlier export " << name.filename().string();
      taken.push_back(name);
    }
    std::vector<Fingerprint> before;
    for (const fs::path& p : taken) before.push_back(fingerprint(p));
    JobRequest request;
    request.kind = c.kind;
    request.source = copy;
    request.end = 1;
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    EXPECT_EQ(std::find(taken.begin(), taken.end(), r.outcome.output), taken.end()) << r.outcome.output;
    const std::string stem = r.outcome.output.stem().string();
    EXPECT_TRUE(stem.ends_with("_2") && fs::exists(own.path() / (stem.substr(0, stem.size() - 2) + c.extension)))
        << r.outcome.output;
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_TRUE(fingerprint(taken[i]) == before[i]) << taken[i];
    for (const fs::path& p : taken) fs::remove(p);
    fs::remove(r.outcome.output);
  }
  EXPECT_EQ(fs::hard_link_count(copy), 1u);
}

// A trim or GIF whose start is at or past the clip's end (the last frame of the 10 s counter clip
// is at 9.967 s) fails with its own text and writes nothing.
TEST_F(EditorJobs, StartPastTheEndWritesNothing) {
  struct Case {
    JobKind kind;
    double start, end;
  };
  const Case cases[] = {
      {JobKind::trim, 12, 0},  {JobKind::trim, 10, 0},     {JobKind::trim, 10.5, 11},
      {JobKind::trim, 9.99, 0},  // inside the probed length, after the last frame
      {JobKind::export_gif, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " from " + std::to_string(c.start));
    test::TempDir own;
    const fs::path src = own.path() / "clip.mp4";
    fs::copy_file(path("counter.mp4"), src);
    JobRequest request;
    request.kind = c.kind;
    request.source = src;
    request.start = c.start;
    request.end = c.end;
    const JobRun r = run(request);
    EXPECT_EQ(r.outcome.status, JobStatus::failed);
    EXPECT_EQ(r.outcome.error, k_start_past_end_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(own.path()), fs::directory_iterator()), 1) << "only the source";
  }
}

// Odd sides (as in a 321 x 241 clip) lose their last column or row: the output is 320 x 240 with
// the picture where it was.
TEST_F(EditorJobs, OddSizesBecomeEven) {
  ASSERT_TRUE(test::ffmpeg_make({"-f", "lavfi", "-i", "nullsrc=s=321x241:r=30:d=2,geq=r='X*255/319':g='Y*255/239':b=0",
                                 "-c:v", "libx264", "-crf", "4", "-pix_fmt", "yuv444p"},
                                path("odd.mp4")));
  recorder::StoredEvents ev;
  ev.clicks = {{1500, 20, 20, "left"}};
  ASSERT_TRUE(recorder::write_events_file(sidecar_path_for(path("odd.mp4")), ev));
  for (const JobKind kind : {JobKind::trim, JobKind::auto_zoom}) {
    SCOPED_TRACE(static_cast<int>(kind));
    JobRequest request;
    request.kind = kind;
    request.source = path("odd.mp4");
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    const auto frames = decode_all(r.outcome.output);
    ASSERT_EQ(frames.size(), 60u);
    EXPECT_EQ(frames.front().width, 320);
    EXPECT_EQ(frames.front().height, 240);
    expect_view(frame_near(frames, 500), 1, "cropped");
    fs::remove(r.outcome.output);
  }
}

// A variable-rate clip as a screen recorder makes it: each 2 s, 50 frames 10 ms apart (the screen
// busy), then 10 frames 150 ms apart (the screen still): 30 frames a second on average. Frame n
// shows n in binary across the top half; frames 40 and 55 of each period flash the bottom half,
// and the sound beeps (1 kHz, 50 ms) at the same moments, 0.4 s and 1.35 s into each period.
double vfr_time_ms(int n) {
  const int k = n % 60;
  return (n / 60) * 2000.0 + (k < 50 ? k * 10.0 : 600 + (k - 50) * 150.0);
}

bool flashes(const test::RgbFrame& f) { return f.at(kW / 2, kH * 3 / 4)[0] > 128; }

// Where a beep starts in the sound (ms): a loud sample after 100 ms of quiet.
std::vector<double> beep_onsets_ms(const std::vector<std::int16_t>& pcm) {
  std::vector<double> onsets;
  std::size_t quiet = 4800;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    if (std::abs(pcm[i]) > 4000) {
      if (quiet >= 4800) onsets.push_back(static_cast<double>(i / 2) / 48.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

TEST_F(EditorJobs, VariableRateFramesKeepTheirTimes) {
  const fs::path src = path("vfr.mp4");
  ASSERT_TRUE(test::ffmpeg_make(
      {"-f", "lavfi", "-i",
       "nullsrc=s=320x240:r=60:d=2,format=gray,"
       "geq=lum='if(lt(Y,120),if(mod(floor(N/pow(2,floor(X/32))),2),235,16),"
       "if(eq(mod(N,60),40)+eq(mod(N,60),55),235,16))',format=yuv420p,settb=1/1000,"
       "setpts='(floor(N/60)*2+if(lt(mod(N,60),50),mod(N,60)*0.01,0.6+(mod(N,60)-50)*0.15))/TB'",
       "-f", "lavfi", "-i",
       "aevalsrc='0.5*sin(2*PI*1000*t)*(between(mod(t,2),0.4,0.45)+between(mod(t,2),1.35,1.4))':s=48000:d=4",
       "-fps_mode:v", "passthrough", "-c:v", "libx264", "-crf", "10", "-c:a", "aac", "-b:a", "128k"},
      src));
  recorder::StoredEvents ev;  // one click late on: every frame before 3.5 s shows as decoded
  ev.clicks = {{3700, 160, 120, "left"}};
  ASSERT_TRUE(recorder::write_events_file(sidecar_path_for(src), ev));
  struct Case {
    JobKind kind;
    double start;
    std::size_t frames;
  };
  const Case cases[] = {{JobKind::trim, 0.3, 90}, {JobKind::auto_zoom, 0, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    JobRequest request;
    request.kind = c.kind;
    request.source = src;
    request.start = c.start;
    const JobRun r = run(request);
    ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
    const auto frames = decode_all(r.outcome.output);
    ASSERT_EQ(frames.size(), c.frames);
    std::vector<double> flash_ms;
    for (const auto& f : frames) {
      if (f.pts_ms > 3400) break;  // the zoom's window comes after
      EXPECT_NEAR(f.pts_ms, vfr_time_ms(counter_of(f)) - c.start * 1000, 2) << "frame " << counter_of(f);
      if (flashes(f)) flash_ms.push_back(f.pts_ms);
    }
    // The decoded sound starts at the track's start: before 0 by the encoder's priming.
    const auto probe = test::probe_media(r.outcome.output);
    ASSERT_TRUE(probe);
    const double sound_start_ms = std::stod(test::find_stream(*probe, "audio").value("start_time", "0")) * 1000;
    auto pcm = test::decode_audio(r.outcome.output);
    ASSERT_TRUE(pcm);
    std::vector<double> onsets = beep_onsets_ms(*pcm);
    for (double& t : onsets) t += sound_start_ms;
    ASSERT_EQ(flash_ms.size(), 4u);
    ASSERT_GE(onsets.size(), 4u);
    // Each flash is seen with its beep, within a frame of the busy part.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(flash_ms[i], onsets[i], 12) << "flash " << i;
    fs::remove(r.outcome.output);
  }
}

// A file-size limit stands in for a full disk: the writes fail part-way, and a job that fails
// removes what it wrote, as a cancelled one does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(EditorJobs, FailedJobRemovesItsOutput) {
  for (const JobKind kind : {JobKind::trim, JobKind::auto_zoom, JobKind::export_gif}) {
    SCOPED_TRACE(static_cast<int>(kind));
    test::TempDir own;
    const fs::path src = copy_source_for(kind, own.path());
    const auto entries = [&] { return std::distance(fs::directory_iterator(own.path()), fs::directory_iterator()); };
    const auto before = entries();
    JobRequest request;
    request.kind = kind;
    request.source = src;
    JobRun r;
    {
      const FileSizeLimit limit(48 * 1024);
      r = run(request);
    }
    EXPECT_EQ(r.outcome.status, JobStatus::failed);
    EXPECT_NE(r.outcome.error.find("File too large"), std::string::npos) << r.outcome.error;
    EXPECT_EQ(entries(), before) << "the partial output is removed";
  }
}

// The output is written as the job goes: half-way through, the file already holds the start of
// the clip with its sound, playable as it is, which is what a job killed there leaves behind.
TEST_F(EditorJobs, OutputIsPlayableWhileTheJobRuns) {
  test::TempDir own;
  const fs::path src = own.path() / "clip.mp4";
  fs::copy_file(path("counter.mp4"), src);
  const fs::path snapshot = dir_->path() / "half_way.mp4";
  JobRequest request;
  request.kind = JobKind::trim;
  request.source = src;
  bool taken = false;
  const JobRun r = run(request, [&](int p) {
    if (taken || p < 50) return;
    taken = true;
    for (const auto& e : fs::directory_iterator(own.path()))
      if (e.path() != src) fs::copy_file(e.path(), snapshot);
  });
  ASSERT_EQ(r.outcome.status, JobStatus::done) << r.outcome.error;
  ASSERT_TRUE(fs::exists(snapshot));
  const auto frames = decode_all(snapshot);
  ASSERT_GE(frames.size(), 30u) << fs::file_size(snapshot) << " bytes half-way";
  EXPECT_EQ(counter_of(frames.front()), 0);
  EXPECT_EQ(counter_of(frames.back()), static_cast<int>(frames.size()) - 1);
  const auto pcm = test::decode_audio(snapshot);
  ASSERT_TRUE(pcm);
  EXPECT_GT(static_cast<double>(pcm->size()) / 2 / 48000, 0.5);
  fs::remove(snapshot);
}

TEST_F(EditorJobs, BrokenSourcesGiveTheProbesText) {
  for (const char* file : {"truncated.mp4", "garbage.mp4"}) {
    const auto probed = probe_video(path(file));
    ASSERT_FALSE(probed) << file;
    for (const JobKind kind : {JobKind::trim, JobKind::auto_zoom, JobKind::export_gif}) {
      JobRequest request;
      request.kind = kind;
      request.source = path(file);
      const JobRun r = run(request);
      EXPECT_EQ(r.outcome.status, JobStatus::failed) << file;
      EXPECT_EQ(r.outcome.error, probed.error()) << file;
    }
  }
}

TEST_F(EditorJobs, StopEndsTheJobAndRemovesItsOutput) {
  for (const JobKind kind : {JobKind::trim, JobKind::auto_zoom, JobKind::export_gif}) {
    SCOPED_TRACE(static_cast<int>(kind));
    test::TempDir own;
    const fs::path src = copy_source_for(kind, own.path());
    const auto entries = [&] { return std::distance(fs::directory_iterator(own.path()), fs::directory_iterator()); };
    const auto before = entries();

    // The first report wakes a stopper thread and waits until it has set the flag.
    std::atomic<bool> stop{false}, reported{false};
    std::jthread stopper([&] {
      reported.wait(false);
      stop.store(true);
      stop.notify_all();
    });
    JobRequest request;
    request.kind = kind;
    request.source = src;
    const JobRun r = run(
        request,
        [&](int) {
          if (reported.exchange(true)) return;
          reported.notify_all();
          stop.wait(false);
        },
        &stop);
    // A job that never reported must not leave the stopper waiting.
    reported.store(true);
    reported.notify_all();
    EXPECT_EQ(r.outcome.status, JobStatus::cancelled) << r.outcome.error;
    EXPECT_EQ(r.progress.size(), 1u);
    EXPECT_EQ(entries(), before) << "the partial output is removed";
  }
}

}  // namespace
}  // namespace tavrino::editor
