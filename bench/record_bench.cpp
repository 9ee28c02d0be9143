// Grab + convert + encode of a 1920 x 1080 screen at 30 fps for 10 s, against
// `ffmpeg -f x11grab ... -c:v libx264` doing the same on the same private Xvfb in the same run.
// Both get a screen that changes every frame. Reports CPU time per frame of each, frames
// written, and how many of our frame intervals were overrun.
//
//   record_bench [seconds=10] [fps=30]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/grabber.hpp"
#include "color/nv12.hpp"
#include "recorder/encode_stage.hpp"
#include "recorder/mp4_writer.hpp"
#include "recorder/session_rules.hpp"
#include "bench_util.hpp"
#include "support/desktop_session.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrino::bench::Animator;
using tavrino::bench::Usage;
using tavrino::bench::run_and_measure;

// Child mode: our pipeline as the recorder runs it (grab, convert, hand to the encoding
// thread), paced like the recorder; prints frames and overruns.
int run_ours(const std::string& out, int seconds, std::uint32_t fps) {
  using namespace tavrino;
  capture::AreaTarget area{0, 0, 1920, 1080, true};
  auto grabber = capture::open_grabber(area, true);
  if (!grabber) {
    std::fprintf(stderr, "grabber: %s\n", grabber.error().c_str());
    return 1;
  }
  auto writer = recorder::open_writer(out, 1920, 1080, fps, recorder::recording_bitrate("balanced", 1920, 1080, fps),
                                      false);
  if (!writer) {
    std::fprintf(stderr, "writer: %s\n", writer.error().c_str());
    return 1;
  }
  const auto timing = recorder::frame_timing(fps);
  std::vector<std::uint8_t> frame;
  std::optional<tavrino::recorder::EncodeStage> encoder;
  encoder.emplace(**writer, tavrino::recorder::encode_queue_depth(fps));
  const std::uint64_t frames = static_cast<std::uint64_t>(seconds) * fps;
  std::uint64_t overruns = 0;
  double worst_ms = 0;
  for (std::uint64_t n = 0; n < frames; ++n) {
    auto start = Clock::now();
    if (auto g = (*grabber)->grab(frame); !g) return 1;
    color::bgra_to_nv12(frame.data(), frame.size(), 1920, 1080, encoder->next_video_buffer());
    encoder->next_audio_buffer().clear();
    encoder->submit(static_cast<std::int64_t>(n) * timing.duration_100ns, timing.duration_100ns);
    if (encoder->error()) return 1;
    auto spent = Clock::now() - start;
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(spent).count());
    if (spent > timing.interval) {
      ++overruns;
      if (std::getenv("BENCH_VERBOSE"))
        std::fprintf(stderr, "frame %llu took %.1f ms\n", static_cast<unsigned long long>(n),
                     std::chrono::duration<double, std::milli>(spent).count());
    }
    else std::this_thread::sleep_for(timing.interval - spent);
  }
  encoder.reset();  // drains
  if (!recorder::finalize(std::move(*writer))) return 1;
  std::printf("engine=%s frames=%llu overruns=%llu worst_ms=%.1f\n", (*grabber)->engine(),
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(overruns), worst_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--ours") return run_ours(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::uint32_t fps = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 30;

  tavrino::test::XvfbSession x({.width = 1920, .height = 1080});
  tavrino::test::TempDir dir;
  Animator animate(x.display_name());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto ours_file = (dir.path() / "ours.mp4").string();
  const auto peer_file = (dir.path() / "ffmpeg.mp4").string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::uint32_t bitrate = tavrino::recorder::recording_bitrate("balanced", 1920, 1080, fps);

  Usage ours = run_and_measure({self, "--ours", ours_file, std::to_string(seconds), std::to_string(fps)},
                               {{"DISPLAY", x.display_name()}});
  // The same encoder settings as ours: libx264 Main, veryfast (superfast above 30 fps), a
  // five-frame look-ahead, no B-frames, one keyframe a second, the same bitrate.
  const std::string preset = fps > 30 ? "superfast" : "veryfast";
  Usage peer = run_and_measure({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-framerate", std::to_string(fps),
                                "-video_size", "1920x1080", "-draw_mouse", "1", "-i", x.display_name(), "-t",
                                std::to_string(seconds), "-c:v", "libx264", "-preset", preset, "-x264-params", "rc-lookahead=5:sync-lookahead=0",
                                "-profile:v", "main", "-bf", "0", "-g", std::to_string(fps), "-b:v",
                                std::to_string(bitrate), "-maxrate", std::to_string(bitrate), "-bufsize",
                                std::to_string(2 * bitrate), "-pix_fmt", "yuv420p", peer_file},
                               {});

  const long ours_frames = tavrino::bench::video_frames(ours_file);
  const long peer_frames = tavrino::bench::video_frames(peer_file);
  std::printf("seconds=%d fps=%u bitrate=%u\n", seconds, fps, bitrate);
  std::printf("ours:   cpu=%.2fs frames=%ld cpu/frame=%.2fms exit=%d\n", ours.cpu_s, ours_frames,
              ours_frames > 0 ? ours.cpu_s * 1000 / ours_frames : 0.0, ours.exit_code);
  std::printf("ffmpeg: cpu=%.2fs frames=%ld cpu/frame=%.2fms exit=%d\n", peer.cpu_s, peer_frames,
              peer_frames > 0 ? peer.cpu_s * 1000 / peer_frames : 0.0, peer.exit_code);
  if (ours_frames > 0 && peer_frames > 0)
    std::printf("ratio cpu/frame ours/ffmpeg = %.2f\n", (ours.cpu_s / ours_frames) / (peer.cpu_s / peer_frames));
  return ours.exit_code == 0 && peer.exit_code == 0 ? 0 : 1;
}
