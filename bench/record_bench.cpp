// Grab + convert + encode of a whole screen for N seconds, our pipeline against
// `ffmpeg -f x11grab ... -c:v libx264` doing the same on the same private Xvfb in the same run,
// at 1920 x 1080 @ 30, 1920 x 1080 @ 60 and 2560 x 1440 @ 30 unless runs are named. Both get a
// screen that changes every frame. Reports, for each side: CPU time per frame, frames written,
// real time lost (frame slots of the wall time that have no frame) and memory (the resident-set
// high-water, and the largest PSS summed over the side's processes). Ours is the pipeline alone,
// without the program's window and page; session_bench measures the whole program.
//
//   record_bench [seconds=10] [WIDTHxHEIGHT@FPS ...]
#include "bench_util.hpp"  // first: it brings GoogleTest, which Xlib's macros break

#include <X11/Xlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/desktop_session.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavrino::bench::Animator;
using tavrino::bench::run_and_measure;
using tavrino::bench::Usage;

struct Run {
  int width = 1920, height = 1080, fps = 30;
};

// Child mode: our pipeline as the recorder runs it: frames at fixed deadlines one interval
// apart, each converted straight into the encode stage's picture; a frame that comes too late
// for its slot takes the slot it is in, and the slots between are missed (the frame before
// lasts longer). Prints what it did on one line.
int run_ours(const std::string& out, int seconds, Run run) {
  using namespace tavrino;
  capture::AreaTarget area{0, 0, static_cast<std::uint32_t>(run.width), static_cast<std::uint32_t>(run.height), true};
  auto grabber = capture::open_grabber(area, true);
  if (!grabber) {
    std::fprintf(stderr, "grabber: %s\n", grabber.error().c_str());
    return 1;
  }
  const auto fps = static_cast<std::uint32_t>(run.fps);
  auto writer = recorder::open_writer(out, run.width, run.height, fps,
                                      recorder::recording_bitrate(tavrino::config::Quality::balanced, static_cast<std::uint32_t>(run.width),
                                                                  static_cast<std::uint32_t>(run.height), fps),
                                      false);
  if (!writer) {
    std::fprintf(stderr, "writer: %s\n", writer.error().c_str());
    return 1;
  }
  const auto timing = recorder::frame_timing(fps);
  std::optional<recorder::EncodeStage> encoder;
  encoder.emplace(**writer, recorder::encode_queue_depth(fps));
  const std::int64_t slots = static_cast<std::int64_t>(seconds) * run.fps;
  std::int64_t missed = 0, frames = 0, max_queued = 0;
  std::vector<int> step_at;  // speed step at each second
  const auto start = Clock::now();
  for (std::int64_t slot = 0; slot < slots;) {
    std::this_thread::sleep_until(start + timing.interval * slot);
    // As the recorder does: converted from the grabber's image into the encoder's picture, or
    // the last picture again when nothing changed.
    auto view = (*grabber)->grab_view();
    if (!view) return 1;
    const bool repeat = !view->changed && frames > 0;
    if (!repeat) {
      const recorder::Nv12Target pic = encoder->next_video_frame();
      color::bgra_to_nv12(*view, pic.y, pic.y_stride, pic.uv, pic.uv_stride);
    }
    encoder->next_audio_buffer().clear();
    if (repeat) encoder->submit_repeat(slot * timing.duration_100ns, timing.duration_100ns);
    else encoder->submit(slot * timing.duration_100ns, timing.duration_100ns);
    if (encoder->error()) return 1;
    ++frames;
    max_queued = std::max<std::int64_t>(max_queued, static_cast<std::int64_t>(encoder->queued()));
    if (slot % run.fps == 0) step_at.push_back(encoder->speed_step());
    const std::int64_t now_slot = (Clock::now() - start) / timing.interval;
    const std::int64_t next = std::max(slot + 1, std::min(now_slot, slots));
    missed += next - slot - 1;
    slot = next;
  }
  const double loop_s = std::chrono::duration<double>(Clock::now() - start).count();
  const int final_step = encoder->speed_step();
  const auto speed_ups = encoder->speed_ups();
  encoder.reset();  // drains
  if (!recorder::finalize(std::move(*writer))) return 1;
  std::string steps;
  for (int s : step_at) steps += std::to_string(s);
  std::printf("engine=%s frames=%lld missed=%lld loop_s=%.2f max_queued=%lld speed_ups=%llu final_step=%d steps=%s\n",
              (*grabber)->engine(), static_cast<long long>(frames), static_cast<long long>(missed), loop_s,
              static_cast<long long>(max_queued), static_cast<unsigned long long>(speed_ups), final_step,
              steps.c_str());
  return 0;
}

std::optional<Run> parse_run(const std::string& s) {
  Run r;
  if (std::sscanf(s.c_str(), "%dx%d@%d", &r.width, &r.height, &r.fps) != 3 || r.width <= 0 || r.height <= 0 ||
      r.fps <= 0)
    return std::nullopt;
  return r;
}

struct Side {
  Usage usage;
  long pss_kb = 0;  // the largest PSS summed over the side's processes
  long frames = 0;
  double file_s = 0;
  long lost_frames = 0;  // frame slots of the wall time with no frame
  std::string note;
};

void print_side(const char* name, const Side& s, int fps) {
  std::printf("  %-7s cpu/frame=%6.2fms frames=%5ld lost=%5ld (%.2fs) wall=%6.2fs file=%6.2fs peak_rss=%5ldMB "
              "pss=%5ldMB %s\n",
              name, s.frames > 0 ? s.usage.cpu_s * 1000 / static_cast<double>(s.frames) : 0.0, s.frames,
              s.lost_frames, static_cast<double>(s.lost_frames) / fps, s.usage.wall_s, s.file_s,
              s.usage.max_rss_kb / 1024, s.pss_kb / 1024, s.note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--ours") {
    auto run = parse_run(argv[4]);
    return run ? run_ours(argv[2], std::atoi(argv[3]), *run) : 2;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<Run> runs;
  for (int i = 2; i < argc; ++i)
    if (auto r = parse_run(argv[i])) runs.push_back(*r);
  if (runs.empty()) runs = {{1920, 1080, 30}, {1920, 1080, 60}, {2560, 1440, 30}};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("seconds=%d cpus=%d\n", seconds, CPU_COUNT(&cpus));

  bool ok = true;
  for (const Run& run : runs) {
    tavrino::test::XvfbSession x({.width = run.width, .height = run.height});
    tavrino::test::TempDir dir;
    Animator animate(x.display_name());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto ours_file = (dir.path() / "ours.mp4").string();
    const auto peer_file = (dir.path() / "ffmpeg.mp4").string();
    const auto progress = (dir.path() / "progress.txt").string();
    const std::string size = std::to_string(run.width) + "x" + std::to_string(run.height);
    const auto fps = static_cast<std::uint32_t>(run.fps);
    const std::uint32_t bitrate = tavrino::recorder::recording_bitrate(
        tavrino::config::Quality::balanced, static_cast<std::uint32_t>(run.width), static_cast<std::uint32_t>(run.height), fps);
    const long slots = static_cast<long>(seconds) * run.fps;

    // Ours; its line goes to a file so that it can be read back.
    const auto ours_log = (dir.path() / "ours.txt").string();
    Side ours;
    std::optional<tavrino::bench::TreeMeter> meter;
    ours.usage = run_and_measure({"/bin/sh", "-c",
                                  "exec \"$0\" --ours \"$1\" \"$2\" \"$3\" > \"$4\"", self, ours_file,
                                  std::to_string(seconds), size + "@" + std::to_string(run.fps), ours_log},
                                 {{"DISPLAY", x.display_name()}}, [&](pid_t pid) { meter.emplace(pid); });
    meter->stop();
    ours.pss_kb = meter->peak_pss_kb();
    ours.frames = tavrino::bench::video_frames(ours_file);
    ours.file_s = tavrino::bench::video_duration(ours_file);
    std::string line = tavrino::test::read_text_file(ours_log).value_or("");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    ours.note = line;
    double loop_s = seconds;
    if (auto at = line.find("loop_s="); at != std::string::npos) loop_s = std::atof(line.c_str() + at + 7);
    // Frame slots of the loop's wall time with no frame in the file.
    ours.lost_frames = std::max(0L, std::lround(loop_s * run.fps) - ours.frames);

    // The peer with the encoder settings our writer opens with at this rate: libx264 Main, the
    // same preset, look-ahead, no B-frames, one keyframe a second, the same bitrate.
    const std::string preset = tavrino::bench::opening_preset(run.width, run.height, run.fps);
    const std::string x264_params = preset == "veryfast" ? "rc-lookahead=5:sync-lookahead=0" : "sync-lookahead=0";
    Side peer;
    peer.usage = run_and_measure(
        {"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-progress", progress, "-f", "x11grab", "-framerate",
         std::to_string(run.fps), "-video_size", size, "-draw_mouse", "1", "-i", x.display_name(), "-t",
         std::to_string(seconds), "-c:v", "libx264", "-preset", preset, "-x264-params", x264_params, "-profile:v",
         "main", "-bf", "0", "-g", std::to_string(run.fps), "-b:v", std::to_string(bitrate), "-maxrate",
         std::to_string(bitrate), "-bufsize", std::to_string(2 * bitrate), "-pix_fmt", "yuv420p", peer_file},
        {}, [&](pid_t pid) { meter.emplace(pid); });
    meter->stop();
    peer.pss_kb = meter->peak_pss_kb();
    peer.frames = tavrino::bench::video_frames(peer_file);
    peer.file_s = tavrino::bench::video_duration(peer_file);
    const long dup = tavrino::bench::progress_value(progress, "dup_frames");
    const long drop = tavrino::bench::progress_value(progress, "drop_frames");
    // ffmpeg ends when its output reaches `seconds`, however long that takes. The real time it
    // lost: the slots it filled with a duplicate or dropped (its file is constant-rate), plus
    // the slots of its wall time, less a second for start-up and finish, that have no frame (a
    // backlog makes it run longer than the recording).
    peer.lost_frames = std::max(0L, dup) + std::max(0L, drop) +
                       std::max(0L, std::lround((peer.usage.wall_s - 1.0) * run.fps) - peer.frames);
    peer.note = "preset=" + preset + " dup=" + std::to_string(dup) + " drop=" + std::to_string(drop);

    std::printf("%s@%d bitrate=%u slots=%ld\n", size.c_str(), run.fps, bitrate, slots);
    print_side("ours", ours, run.fps);
    print_side("ffmpeg", peer, run.fps);
    if (ours.frames > 0 && peer.frames > 0)
      std::printf("  ratio cpu/frame ours/ffmpeg = %.2f   peak memory ours/ffmpeg = %.2f   pss ours/ffmpeg = %.2f\n",
                  (ours.usage.cpu_s / static_cast<double>(ours.frames)) /
                      (peer.usage.cpu_s / static_cast<double>(peer.frames)),
                  static_cast<double>(ours.usage.max_rss_kb) / static_cast<double>(std::max(1L, peer.usage.max_rss_kb)),
                  static_cast<double>(ours.pss_kb) / static_cast<double>(std::max(1L, peer.pss_kb)));
    std::fflush(stdout);
    ok = ok && ours.usage.exit_code == 0 && peer.usage.exit_code == 0;
  }
  return ok ? 0 : 1;
}
