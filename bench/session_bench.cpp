// A whole recording with sound, through the real binary and its hotkeys: the full screen with the
// system sound for N seconds at 1920 x 1080 @ 30, 1920 x 1080 @ 60 and 2560 x 1440 @ 30 (unless
// runs are named), with the main window up and with it hidden while recording
// (minimize_to_tray_on_record), beside `ffmpeg -f x11grab ... -f pulse ...` recording the same
// screen and sound in the same run. Ours is the whole program: the binary and every process below
// it (WebKit's web and network processes and whatever else it starts). Reports, for each side:
// CPU time per frame, frames written, real time lost (frame slots of the wall time with no frame)
// and memory as the largest PSS summed over the side's processes.
//
//   session_bench [seconds=10] [WIDTHxHEIGHT@FPS ...] [--window=both|up|tray]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "recorder/session_rules.hpp"
#include "support/desktop_session.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using tavrino::test::ChildProcess;
using tavrino::test::read_text_file;
using tavrino::test::wait_until;

struct Result {
  double cpu_s = 0;    // every process of the side
  double wall_s = 0;   // from the start of the recording to its stop
  double file_s = 0;   // the video's duration in the file
  long frames = 0;
  long lost = 0;       // frame slots of the wall time with no frame
  long pss_kb = 0;     // the largest PSS summed over the side's processes while recording
  long peak_rss_kb = 0;  // the main process's resident-set high-water
  std::map<std::string, tavrino::bench::TreeMeter::Part> parts;  // ours, by process name
  std::string note;
  bool ok = false;
};

enum class WindowMode { up, tray };
const char* window_name(WindowMode w) { return w == WindowMode::up ? "window up" : "to tray"; }

struct Run {
  int width = 1920, height = 1080, fps = 30;
};

std::string last_match(const std::string& text, const std::regex& re) {
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out = (*it)[1].str();
  return out;
}

long tree_pss_kb(pid_t root) {
  long sum = 0;
  for (pid_t pid : tavrino::bench::process_tree(root)) sum += std::max(0L, tavrino::bench::pss_kb(pid));
  return sum;
}

Result run_ours(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
                int seconds, int fps, WindowMode window) {
  using Clock = std::chrono::steady_clock;
  Result r;
  const std::string name = std::to_string(fps) + (window == WindowMode::up ? "up" : "tray");
  const auto home = dir / ("home" + name);
  const auto out = dir / ("ours" + name);
  auto env = pulse.env();
  env["DISPLAY"] = x.display_name();
  env = tavrino::bench::recording_home(home, out, fps, std::move(env), window == WindowMode::tray);
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["TAVRINO_TEST_COUNTRY_URL"] = "https://127.0.0.1:9/";  // no lookup leaves the machine
  // No session bus: nothing may start one that outlives the run.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tavrino-bench-bus";
  const int port = tavrino::test::free_tcp_port();
  if (window == WindowMode::up)  // only to check that the page is visible
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  const auto log = home / "tavrino.log";
  ChildProcess app({TAVRINO_BINARY}, env, log);
  auto log_has = [&](const std::string& s) { return read_text_file(log).value_or("").find(s) != std::string::npos; };
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s: %s\n%s\n", name.c_str(), what, read_text_file(log).value_or("").c_str());
    return r;
  };
  auto main_window_up = [&] { return !x.viewable_windows("TavrinoMainWindowClass").empty(); };
  if (!wait_until([&] { return log_has("command ready"); }, 30s)) return fail("the page never loaded");
  if (!wait_until(main_window_up, 20s)) return fail("the main window never showed");
  if (window == WindowMode::up) {
    // Up, but under the moving window: ffmpeg, which runs once the program has ended, records
    // the same pixels, while X tells neither GTK nor WebKit that the window is covered, so the
    // page keeps rendering as it does on top (checked below).
    for (auto w : x.viewable_windows("TavrinoMainWindowClass")) XLowerWindow(x.display(), static_cast<::Window>(w));
    XSync(x.display(), False);
    if (!tavrino::test::run_in_page(port, home, "'ok'", "document.visibilityState === 'visible' ? 'visible' : ''", 30s))
      return fail("the page is not visible to WebKit");
  }
  std::this_thread::sleep_for(1s);

  const long rss_before = tavrino::bench::proc_status_kb(app.pid(), "VmHWM");
  const long pss_before = tree_pss_kb(app.pid());
  tavrino::bench::TreeMeter meter(app.pid());
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return log_has("tavrino: recording "); }, 10s)) return fail("the recording never started");
  const auto started = Clock::now();
  // The window is as the setting says while recording.
  if (window == WindowMode::up ? !main_window_up() : !wait_until([&] { return !main_window_up(); }, 5s))
    return fail(window == WindowMode::up ? "the main window hid while recording" : "the main window stayed up");
  std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  r.wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  if (!wait_until([&] { return log_has("status Saved: "); }, 60s)) return fail("the recording was never saved");
  meter.stop();
  r.cpu_s = meter.cpu_s();
  r.pss_kb = meter.peak_pss_kb();
  r.parts = meter.parts();
  r.peak_rss_kb = tavrino::bench::proc_status_kb(app.pid(), "VmHWM");

  const std::string text = read_text_file(log).value_or("");
  const std::string video = last_match(text, std::regex("tavrino: recording ([^\n]+)\n"));
  r.frames = tavrino::bench::video_frames(video);
  r.file_s = tavrino::bench::video_duration(video);
  // The wall time runs from the trace of the start to the stop key, so it is a little short of
  // the recording's own; slots short of it are lost time.
  r.lost = std::max(0L, std::lround(r.wall_s * fps) - r.frames);
  const std::string summary = last_match(text, std::regex("(recorder frames=[^\n]*)\n"));
  r.note = "before: pss=" + std::to_string(pss_before / 1024) + "MB main_hwm=" + std::to_string(rss_before / 1024) +
           "MB" + (summary.empty() ? std::string() : " trace: " + summary);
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
  std::optional<tavrino::bench::TreeMeter> meter;
  auto u = tavrino::bench::run_and_measure(
      {"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-progress", progress, "-thread_queue_size", "1024", "-f",
       "x11grab", "-framerate", std::to_string(fps), "-video_size", size, "-draw_mouse", "1", "-i", x.display_name(),
       "-thread_queue_size", "1024", "-f", "pulse", "-i", "speakers.monitor", "-t", std::to_string(seconds), "-c:v",
       "libx264", "-preset", preset, "-x264-params", x264_params, "-bf", "0", "-profile:v", "main", "-g",
       std::to_string(fps), "-b:v", std::to_string(bitrate), "-maxrate", std::to_string(bitrate), "-bufsize",
       std::to_string(2 * bitrate), "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2",
       file},
      env, [&](pid_t pid) { meter.emplace(pid); });
  meter->stop();
  r.pss_kb = meter->peak_pss_kb();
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

double per_frame_ms(double cpu_s, long frames) { return frames > 0 ? cpu_s * 1000 / static_cast<double>(frames) : 0.0; }

void print(const char* name, const Result& r, int fps) {
  std::printf("  %-16s cpu/frame=%6.2fms frames=%5ld lost=%5ld (%.2fs) wall=%6.2fs file=%6.2fs pss=%5ldMB "
              "main_hwm=%5ldMB %s\n",
              name, per_frame_ms(r.cpu_s, r.frames), r.frames, r.lost, static_cast<double>(r.lost) / fps, r.wall_s,
              r.file_s, r.pss_kb / 1024, r.peak_rss_kb / 1024, r.note.c_str());
  for (const auto& [process, part] : r.parts)
    std::printf("  %-16s   %-16s x%d cpu/frame=%6.2fms pss=%5ldMB\n", "", process.c_str(), part.processes,
                per_frame_ms(part.cpu_s, r.frames), part.pss_kb / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<Run> runs;
  std::vector<WindowMode> windows{WindowMode::up, WindowMode::tray};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    Run r;
    if (arg == "--window=up") windows = {WindowMode::up};
    else if (arg == "--window=tray") windows = {WindowMode::tray};
    else if (arg == "--window=both") windows = {WindowMode::up, WindowMode::tray};
    else if (std::sscanf(argv[i], "%dx%d@%d", &r.width, &r.height, &r.fps) == 3) runs.push_back(r);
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
    tavrino::test::write_tone_wav(dir.path() / "tone.wav", 1000, seconds * 8.0 + 60, 48000, 2, 0.3);
    tavrino::bench::Animator animate(x.display_name());
    auto tone = pulse.play("speakers", dir.path() / "tone.wav");
    std::this_thread::sleep_for(500ms);

    std::vector<std::pair<WindowMode, Result>> ours;
    for (WindowMode w : windows) ours.emplace_back(w, run_ours(x, pulse, dir.path(), seconds, run.fps, w));
    Result peer = run_ffmpeg(x, pulse, dir.path(), seconds, run);
    std::printf("%dx%d@%d seconds=%d\n", run.width, run.height, run.fps, seconds);
    for (const auto& [w, r] : ours) print((std::string("ours ") + window_name(w)).c_str(), r, run.fps);
    print("ffmpeg", peer, run.fps);
    all_ok = all_ok && peer.ok;
    // What the audit asks of the whole program: CPU per frame of all our processes at most 0.8 of
    // ffmpeg's; PSS of all of them at most 300 MB up to 1080p30 and 500 MB above.
    const long pss_goal_mb = static_cast<long>(run.width) * run.height * run.fps <= 1920L * 1080 * 30 ? 300 : 500;
    for (const auto& [w, r] : ours) {
      all_ok = all_ok && r.ok;
      if (!r.ok || !peer.ok) continue;
      const double ratio = per_frame_ms(r.cpu_s, r.frames) / per_frame_ms(peer.cpu_s, peer.frames);
      std::printf("  %-9s ours/ffmpeg cpu/frame = %.3f (goal <= 0.80: %s)   pss = %.2f (%ld / %ld MB; goal <= %ld MB: "
                  "%s)\n",
                  window_name(w), ratio, ratio <= 0.8 ? "met" : "not met",
                  static_cast<double>(r.pss_kb) / static_cast<double>(std::max(1L, peer.pss_kb)), r.pss_kb / 1024,
                  peer.pss_kb / 1024, pss_goal_mb, r.pss_kb / 1024 <= pss_goal_mb ? "met" : "not met");
    }
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
