// Picture/sound sync of whole recordings: the real binary records a 1920 x 1080 screen whose
// every frame changes, with a millisecond clock window in its top-left corner and tone bursts
// every 500 ms of the same clock on the speakers (tests/support/av_stimulus.hpp); beside it
// `ffmpeg -f x11grab ... -f pulse ...` records the same screen and sound in the same run. At 30
// and 60 fps, on all cores and pinned to core 0 (`taskset -c 0`), each file is decoded and
// reports the sound's offset from the picture (median over bursts, and its range: a drift) and
// how the video's time compares with the time it covered (video/wall; below 1 the file plays
// fast, as does a slope of the stimulus clock against pts above 1).
//
//   av_sync_bench [seconds=6]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "support/av_stimulus.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using tavrino::test::AvMeasurement;
using tavrino::test::AvStimulus;
using tavrino::test::ChildProcess;
using tavrino::test::read_text_file;
using tavrino::test::wait_until;

struct Run {
  std::string file;
  std::string error;
};

std::string last_match(const std::string& text, const std::regex& re) {
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out = (*it)[1].str();
  return out;
}

Run run_ours(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const AvStimulus& stimulus,
             const std::filesystem::path& dir, int seconds, int fps, bool pinned) {
  Run r;
  const std::string tag = std::to_string(fps) + (pinned ? "pin" : "all");
  const auto home = dir / ("home" + tag);
  const auto out = dir / ("ours" + tag);
  auto env = pulse.env();
  env["DISPLAY"] = x.display_name();
  env = tavrino::bench::recording_home(home, out, fps, std::move(env));
  const auto log = home / "tavrino.log";
  std::vector<std::string> argv{TAVRINO_BINARY};
  if (pinned) argv.insert(argv.begin(), {"taskset", "-c", "0"});
  ChildProcess app(argv, env, log);
  auto text = [&] { return read_text_file(log).value_or(""); };
  if (!wait_until([&] { return text().find("command ready") != std::string::npos; }, 30s)) {
    r.error = "no start";
    return r;
  }
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return text().find("tavrino: recording ") != std::string::npos; }, 10s)) {
    r.error = "no recording";
    return r;
  }
  stimulus.wait_until_ms(stimulus.now_ms() + seconds * 1000.0);
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return text().find("status Saved: ") != std::string::npos; }, 60s)) {
    r.error = "not saved";
    return r;
  }
  r.file = last_match(text(), std::regex("tavrino: recording ([^\n]+)\n"));
  return r;
}

Run run_ffmpeg(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
               int seconds, int fps, bool pinned) {
  Run r;
  r.file = (dir / ("ffmpeg" + std::to_string(fps) + (pinned ? "pin" : "all") + ".mp4")).string();
  std::vector<std::pair<std::string, std::string>> env;
  for (auto& [k, v] : pulse.env()) env.emplace_back(k, v);
  // Both devices stamp packets with the wall clock; -copyts -start_at_zero keeps the two inputs
  // on that one clock (by default each input is shifted to start at zero on its own).
  std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-y", "-thread_queue_size", "1024", "-f", "x11grab",
                                "-framerate", std::to_string(fps), "-video_size", "1920x1080", "-i",
                                x.display_name(), "-thread_queue_size", "1024", "-f", "pulse", "-i",
                                "speakers.monitor", "-copyts", "-start_at_zero", "-t", std::to_string(seconds),
                                "-c:v", "libx264", "-preset", fps > 30 ? "superfast" : "veryfast", "-bf", "0",
                                "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2",
                                r.file};
  if (pinned) argv.insert(argv.begin(), {"taskset", "-c", "0"});
  auto u = tavrino::bench::run_and_measure(argv, env);
  if (u.exit_code != 0) r.error = "ffmpeg exit " + std::to_string(u.exit_code);
  return r;
}

void print_row(const char* who, int fps, bool pinned, const Run& run, const AvStimulus& stimulus) {
  std::printf("%-7s %3d  %-6s ", who, fps, pinned ? "core 0" : "all");
  if (!run.error.empty()) {
    std::printf("failed: %s\n", run.error.c_str());
    return;
  }
  auto m = tavrino::test::measure_av_sync(run.file, stimulus.bursts());
  if (!m) {
    std::printf("failed: %s\n", m.error().c_str());
    return;
  }
  if (m->stretches.empty()) {
    std::printf("no readable frames\n");
    return;
  }
  const auto& s = m->stretches.front();
  std::printf("%6d %7d %9.1f %9.1f %9.1f %8.4f %10.3f\n", m->frames_decoded, s.bursts, s.offset_ms, s.offset_min_ms,
              s.offset_max_ms, s.slope, m->video_over_wall());
  if (m->stretches.size() != 1 || m->frames_unreadable > 0 || m->onsets_unmatched > 0)
    std::printf("        note: %s", tavrino::test::describe(*m).c_str());
  if (std::getenv("BENCH_VERBOSE")) std::printf("%s", tavrino::test::describe(*m).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 6;
  tavrino::test::XvfbSession x({.width = 1920, .height = 1080});
  tavrino::test::PulseSession pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "PulseAudio did not start: %s\n", pulse.log().c_str());
    return 1;
  }
  tavrino::test::TempDir dir;
  tavrino::bench::Animator animate(x.display_name());
  std::this_thread::sleep_for(200ms);  // the animation's window is up; the clock window goes above it
  x.run({"xdotool", "mousemove", "1800", "1000"});
  auto stimulus = AvStimulus::start({.display = x.display_name(), .x = 0, .y = 0, .pulse_server = pulse.server()});
  if (!stimulus) {
    std::fprintf(stderr, "stimulus: %s\n", stimulus.error().c_str());
    return 1;
  }

  std::printf("A/V sync, %d s per recording, 1920x1080; offset: positive = sound later than picture\n", seconds);
  std::printf("%-7s %3s  %-6s %6s %7s %9s %9s %9s %8s %10s\n", "who", "fps", "cores", "frames", "bursts",
              "offset ms", "min", "max", "slope", "video/wall");
  for (int fps : {30, 60})
    for (bool pinned : {false, true}) {
      print_row("tavrino", fps, pinned, run_ours(x, pulse, **stimulus, dir.path(), seconds, fps, pinned), **stimulus);
      print_row("ffmpeg", fps, pinned, run_ffmpeg(x, pulse, dir.path(), seconds, fps, pinned), **stimulus);
    }
  std::printf("%s\n", tavrino::test::describe((*stimulus)->stats()).c_str());
  return 0;
}
