// Long recordings in the page's player: a two-hour file whose index (6 MB, larger than any
// single capped answer) sits at its end, as a plain `-c copy` writes it, and the same content
// with the index first. The real program serves them over its media listener to a <video> in the
// real WebKitGTK page, which must read the metadata and seek close to the end.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "inspected_page.hpp"
#include "support/ffprobe.hpp"

namespace tavrino::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where the file's top-level boxes are: the offset of `moov` and its size.
std::pair<std::uint64_t, std::uint64_t> moov_box(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t offset = 0;
  unsigned char head[16];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | head[i];
    const std::string type(reinterpret_cast<char*>(head) + 4, 4);
    if (size == 1 && in.read(reinterpret_cast<char*>(head) + 8, 8)) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    }
    if (type == "moov") return {offset, size};
    if (size < 8) break;
    offset += size;
    in.seekg(static_cast<std::streamoff>(offset));
  }
  return {0, 0};
}

using MediaPlayer = InspectedPage;

TEST_F(MediaPlayer, TwoHourFilePlaysAndSeeksWithItsIndexAtEitherEnd) {
  // Two seconds of a tiny picture with silent sound, repeated for two hours without re-encoding:
  // few bytes of media, but an index of over half a million samples.
  const fs::path clip = out / "clip.mp4";
  ASSERT_TRUE(ffmpeg_make({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=30", "-f", "lavfi", "-i",
                           "anullsrc=sample_rate=48000:channel_layout=stereo", "-t", "2", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k"},
                          clip));
  const fs::path index_last = out / "index_last.mp4", index_first = out / "index_first.mp4";
  ASSERT_TRUE(ffmpeg_make({"-stream_loop", "3599", "-i", clip.string(), "-c", "copy"}, index_last));
  ASSERT_TRUE(ffmpeg_make({"-i", index_last.string(), "-c", "copy", "-movflags", "+faststart"}, index_first));
  const auto [last_at, last_size] = moov_box(index_last);
  const auto file_size = fs::file_size(index_last);
  ASSERT_GT(last_size, 4u << 20) << "the index must be larger than two capped answers";
  ASSERT_EQ(last_at + last_size, file_size) << "the index must end the file";
  ASSERT_LT(moov_box(index_first).first, 64u);

  ASSERT_NO_FATAL_FAILURE(launch());
  for (const fs::path& file : {index_last, index_first}) {
    SCOPED_TRACE(file.filename().string());
    // Metadata, then a seek to ten seconds before the end, which must show a picture there.
    const std::string setup = R"JS(
      const v = document.createElement('video');
      v.muted = true;
      v.preload = 'auto';
      const s = window.__longMedia = {v, error: null, duration: null, seeked: null};
      v.addEventListener('error', () => { s.error = v.error ? v.error.code : -1; });
      v.addEventListener('loadedmetadata', () => { s.duration = v.duration; v.currentTime = v.duration - 10; });
      v.addEventListener('seeked', () => { s.seeked = v.currentTime; });
      v.src = window.__tavrino.mediaUrl()JS" + js(file.string()) + R"JS();
      document.body.append(v);
      'ok')JS";
    const std::string poll = R"JS(
      const s = window.__longMedia;
      if (s.error !== null) JSON.stringify({error: s.error, readyState: s.v.readyState});
      else if (s.seeked !== null && s.v.readyState >= 2)
        JSON.stringify({duration: s.duration, time: s.v.currentTime, readyState: s.v.readyState});
      else '')JS";
    const auto result = run_in_page(inspector_port, home, "{" + setup + "\n}", "{" + poll + "\n}", 90s);
    ASSERT_TRUE(result) << app->log();
    const auto r = nlohmann::json::parse(*result);
    ASSERT_FALSE(r.contains("error")) << *result << "\n" << app->log();
    EXPECT_NEAR(r["duration"].get<double>(), 7200, 30) << *result;
    EXPECT_NEAR(r["time"].get<double>(), r["duration"].get<double>() - 10, 1) << *result;
    // The next file gets a fresh element.
    ASSERT_EQ(run_in_page(inspector_port, home, "{ window.__longMedia.v.removeAttribute('src'); window.__longMedia.v.load(); "
                          "window.__longMedia.v.remove(); 'ok' }", "'ok'"), "ok");
  }
}

}  // namespace
}  // namespace tavrino::test
