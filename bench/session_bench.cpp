// A whole recording with sound, through the real binary and its hotkeys: the full screen with the
// system sound for N seconds at 1920 x 1080 @ 30, 1920 x 1080 @ 60 and 2560 x 1440 @ 30 (unless
// runs are named), beside `ffmpeg -f x11grab ... -f pulse ...` recording the same screen and
// sound in the same run. Reports, for each side: CPU time per frame, frames written, real time
// lost (frame slots of the wall time with no frame) and peak memory.
//
//   session_bench [seconds=10] [WIDTHxHEIGHT@FPS ...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "recorder/session_rules.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using tavrino::test::ChildProcess;
using tavrino::test::read_text_file;
using tavrino::test::wait_until;

struct Result {
  double cpu_s = 0;
  double wall_s = 0;   // from the start of the recording to its stop
  double file_s = 0;   // the video's duration in the file
  long frames = 0;
  long lost = 0;       // frame slots of the wall time with no frame
  long peak_rss_kb = 0;
  std::string note;
  bool ok = false;
};

struct Run {
  int width = 1920, height = 1080, fps = 30;
};

std::string last_match(const std::string& text, const std::regex& re) {
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out = (*it)[1].str();
  return out;
}

Result run_ours(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
                int seconds, int fps) {
  using Clock = std::chrono::steady_clock;
  Result r;
  const auto home = dir / ("home" + std::to_string(fps));
  const auto out = dir / ("ours" + std::to_string(fps));
  auto env = pulse.env();
  env["DISPLAY"] = x.display_name();
  env = tavrino::bench::recording_home(home, out, fps, std::move(env));
  const auto log = home / "tavrino.log";
  ChildProcess app({TAVRINO_BINARY}, env, log);
  auto log_has = [&](const std::string& s) { return read_text_file(log).value_or("").find(s) != std::string::npos; };
  if (!wait_until([&] { return log_has("command ready"); }, 30s)) return r;
  std::this_thread::sleep_for(1s);

  const double before = tavrino::bench::process_cpu_seconds(app.pid());
  const long rss_before = tavrino::bench::proc_status_kb(app.pid(), "VmHWM");
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return log_has("tavrino: recording "); }, 10s)) return r;
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  r.wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  if (!wait_until([&] { return log_has("status Saved: "); }, 60s)) return r;
  r.cpu_s = tavrino::bench::process_cpu_seconds(app.pid()) - before;
  // The whole program's high-water (its window and page included); the part before the
  // recording is printed beside it.
  r.peak_rss_kb = tavrino::bench::proc_status_kb(app.pid(), "VmHWM");

  const std::string text = read_text_file(log).value_or("");
  const std::string video = last_match(text, std::regex("tavrino: recording ([^\n]+)\n"));
  r.frames = tavrino::bench::video_frames(video);
  r.file_s = tavrino::bench::video_duration(video);
  // The wall time runs from the trace of the start to the stop key, so it is a little short of
  // the recording's own; slots short of it are lost time.
  r.lost = std::max(0L, std::lround(r.wall_s * fps) - r.frames);
  const std::string summary = last_match(text, std::regex("(recorder frames=[^\n]*)\n"));
  r.note = "before_rss=" + std::to_string(rss_before / 1024) + "MB" +
           (summary.empty() ? std::string() : " trace: " + summary);
  r.ok = r.frames > 0;
  return r;
}

Result run_ffmpeg(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
                  int seconds, const Run& run) {
  Result r;
  const int fps = run.fps;
  const std::string file = (dir / ("ffmpeg" + std::to_string(fps) + ".mp4")).string();
  const std::string progress = (dir / ("ffmpeg" + std::to_string(fps) + ".progress")).string();
  const std::string size = std::to_string(run.width) + "x" + std::to_string(run.height);
  const std::uint32_t bitrate = tavrino::recorder::recording_bitrate(
      tavrino::config::Quality::balanced, static_cast<std::uint32_t>(run.width), static_cast<std::uint32_t>(run.height),
      static_cast<std::uint32_t>(fps));
  std::vector<std::pair<std::string, std::string>> env;
  for (auto& [k, v] : pulse.env()) env.emplace_back(k, v);
  // The encoder settings our writer opens with at this rate: libx264 Main, the same preset and
  // look-ahead, no B-frames, one keyframe a second, the same bitrate; AAC 192 kbit/s 48 kHz
  // stereo.
  const std::string preset = tavrino::bench::opening_preset(run.width, run.height, fps);
  const std::string x264_params = preset == "veryfast" ? "rc-lookahead=5:sync-lookahead=0" : "sync-lookahead=0";
  auto u = tavrino::bench::run_and_measure(
      {"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-progress", progress, "-thread_queue_size", "1024", "-f",
       "x11grab", "-framerate", std::to_string(fps), "-video_size", size, "-draw_mouse", "1", "-i", x.display_name(),
       "-thread_queue_size", "1024", "-f", "pulse", "-i", "speakers.monitor", "-t", std::to_string(seconds), "-c:v",
       "libx264", "-preset", preset, "-x264-params", x264_params, "-bf", "0", "-profile:v", "main", "-g",
       std::to_string(fps), "-b:v", std::to_string(bitrate), "-maxrate", std::to_string(bitrate), "-bufsize",
       std::to_string(2 * bitrate), "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2",
       file},
      env);
  r.cpu_s = u.cpu_s;
  r.wall_s = u.wall_s;
  r.peak_rss_kb = u.max_rss_kb;
  r.frames = tavrino::bench::video_frames(file);
  r.file_s = tavrino::bench::video_duration(file);
  const long dup = tavrino::bench::progress_value(progress, "dup_frames");
  const long drop = tavrino::bench::progress_value(progress, "drop_frames");
  // Its file is constant-rate: a slot it could not fill in time holds a duplicate (or a frame
  // was dropped). A backlog makes it run past the recording: slots of its wall time, less a
  // second for start-up and finish, with no frame are lost too.
  r.lost = std::max(0L, dup) + std::max(0L, drop) + std::max(0L, std::lround((u.wall_s - 1.0) * fps) - r.frames);
  r.note = "preset=" + preset + " dup=" + std::to_string(dup) + " drop=" + std::to_string(drop);
  r.ok = u.exit_code == 0 && r.frames > 0;
  return r;
}

void print(const char* name, const Result& r, int fps) {
  std::printf("  %-7s cpu/frame=%6.2fms frames=%5ld lost=%5ld (%.2fs) wall=%6.2fs file=%6.2fs peak_rss=%5ldMB %s\n", name,
              r.frames > 0 ? r.cpu_s * 1000 / static_cast<double>(r.frames) : 0.0, r.frames, r.lost,
              static_cast<double>(r.lost) / fps, r.wall_s, r.file_s, r.peak_rss_kb / 1024, r.note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<Run> runs;
  for (int i = 2; i < argc; ++i) {
    Run r;
    if (std::sscanf(argv[i], "%dx%d@%d", &r.width, &r.height, &r.fps) == 3) runs.push_back(r);
  }
  if (runs.empty()) runs = {{1920, 1080, 30}, {1920, 1080, 60}, {2560, 1440, 30}};

  bool all_ok = true;
  for (const Run& run : runs) {
    tavrino::test::XvfbSession x({.width = run.width, .height = run.height});
    tavrino::test::PulseSession pulse;
    if (!pulse.ready()) {
      std::fprintf(stderr, "PulseAudio did not start: %s\n", pulse.log().c_str());
      return 1;
    }
    tavrino::test::TempDir dir;
    tavrino::test::write_tone_wav(dir.path() / "tone.wav", 1000, seconds * 4.0 + 30, 48000, 2, 0.3);
    tavrino::bench::Animator animate(x.display_name());
    auto tone = pulse.play("speakers", dir.path() / "tone.wav");
    std::this_thread::sleep_for(500ms);

    Result ours = run_ours(x, pulse, dir.path(), seconds, run.fps);
    Result peer = run_ffmpeg(x, pulse, dir.path(), seconds, run);
    all_ok = all_ok && ours.ok && peer.ok;
    std::printf("%dx%d@%d seconds=%d\n", run.width, run.height, run.fps, seconds);
    print("ours", ours, run.fps);
    print("ffmpeg", peer, run.fps);
    if (ours.ok && peer.ok)
      std::printf("  ratio cpu/frame ours/ffmpeg = %.2f\n",
                  (ours.cpu_s / static_cast<double>(ours.frames)) / (peer.cpu_s / static_cast<double>(peer.frames)));
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
