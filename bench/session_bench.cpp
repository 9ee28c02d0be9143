// A whole recording with sound, through the real binary and its hotkeys: 1920 x 1080 full screen
// with the system sound for N seconds at 30 and at 60 fps, beside
// `ffmpeg -f x11grab ... -f pulse ...` recording the same screen and sound in the same run.
// Reports CPU time per recorded second, frames written and frame-interval misses of each.
//
//   session_bench [seconds=10]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "bench_util.hpp"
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
  long frames = 0;
  long misses = 0;
  bool ok = false;
};

std::string last_match(const std::string& text, const std::regex& re) {
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out = (*it)[1].str();
  return out;
}

Result run_ours(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
                int seconds, int fps) {
  Result r;
  const auto home = dir / ("home" + std::to_string(fps));
  const auto out = dir / ("ours" + std::to_string(fps));
  std::filesystem::create_directories(home / "cfg" / "Tavrino");
  std::filesystem::create_directories(home / "run");
  tavrino::test::write_text_file(home / "cfg" / "Tavrino" / "config.json",
                                 "{\"countdown_seconds\":0,\"fps\":" + std::to_string(fps) + ",\"output_dir\":\"" +
                                     out.string() +
                                     "\",\"open_editor_after_stop\":false,\"minimize_to_tray_on_record\":true,"
                                     "\"audio_device\":\"\",\"record_system_audio\":true}");
  auto env = pulse.env();
  env["DISPLAY"] = x.display_name();
  env["HOME"] = home.string();
  env["XDG_CONFIG_HOME"] = (home / "cfg").string();
  env["XDG_RUNTIME_DIR"] = (home / "run").string();
  env["TAVRINO_TRACE"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  const auto log = home / "tavrino.log";
  ChildProcess app({TAVRINO_BINARY}, env, log);
  auto log_has = [&](const std::string& s) { return read_text_file(log).value_or("").find(s) != std::string::npos; };
  if (!wait_until([&] { return log_has("command ready"); }, 30s)) return r;
  std::this_thread::sleep_for(1s);

  const double before = tavrino::bench::process_cpu_seconds(app.pid());
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return log_has("tavrino: recording "); }, 10s)) return r;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return log_has("status Saved: "); }, 30s)) return r;
  r.cpu_s = tavrino::bench::process_cpu_seconds(app.pid()) - before;

  const std::string text = read_text_file(log).value_or("");
  const std::string video = last_match(text, std::regex("tavrino: recording ([^\n]+)\n"));
  r.frames = tavrino::bench::video_frames(video);
  r.misses = std::stol(last_match(text, std::regex("overruns=([0-9]+)")) + "0") / 10;
  r.ok = r.frames > 0;
  return r;
}

Result run_ffmpeg(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
                  int seconds, int fps) {
  Result r;
  const std::string file = (dir / ("ffmpeg" + std::to_string(fps) + ".mp4")).string();
  const std::uint32_t bitrate = 7'000'000u * static_cast<std::uint32_t>(fps) / 30;  // our rule at 1080p
  std::vector<std::pair<std::string, std::string>> env;
  for (auto& [k, v] : pulse.env()) env.emplace_back(k, v);
  // The encoder settings our writer uses: libx264 Main, veryfast (superfast above 30 fps), a
  // five-frame look-ahead, no B-frames, one keyframe a second, the same bitrate; AAC 192 kbit/s
  // 48 kHz stereo.
  const std::string preset = fps > 30 ? "superfast" : "veryfast";
  auto u = tavrino::bench::run_and_measure(
      {"ffmpeg", "-loglevel", "error", "-y", "-thread_queue_size", "1024", "-f", "x11grab", "-framerate",
       std::to_string(fps), "-video_size", "1920x1080", "-draw_mouse", "1", "-i", x.display_name(), "-thread_queue_size",
       "1024", "-f", "pulse", "-i", "speakers.monitor", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
       preset, "-x264-params", "rc-lookahead=5:sync-lookahead=0", "-bf", "0", "-profile:v", "main", "-g", std::to_string(fps), "-b:v", std::to_string(bitrate),
       "-maxrate", std::to_string(bitrate), "-bufsize", std::to_string(2 * bitrate), "-pix_fmt", "yuv420p", "-c:a",
       "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2", file},
      env);
  r.cpu_s = u.cpu_s;
  r.frames = tavrino::bench::video_frames(file);
  r.misses = std::max(0L, static_cast<long>(seconds) * fps - r.frames);
  r.ok = u.exit_code == 0 && r.frames > 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  tavrino::test::XvfbSession x({.width = 1920, .height = 1080});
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

  bool all_ok = true;
  for (int fps : {30, 60}) {
    Result ours = run_ours(x, pulse, dir.path(), seconds, fps);
    Result peer = run_ffmpeg(x, pulse, dir.path(), seconds, fps);
    all_ok = all_ok && ours.ok && peer.ok;
    std::printf("fps=%d seconds=%d\n", fps, seconds);
    std::printf("  ours:   cpu=%.2fs cpu/recorded s=%.3f frames=%ld interval misses=%ld\n", ours.cpu_s,
                ours.frames > 0 ? ours.cpu_s / (static_cast<double>(ours.frames) / fps) : 0.0, ours.frames,
                ours.misses);
    std::printf("  ffmpeg: cpu=%.2fs cpu/recorded s=%.3f frames=%ld missing frames=%ld\n", peer.cpu_s,
                peer.frames > 0 ? peer.cpu_s / (static_cast<double>(peer.frames) / fps) : 0.0, peer.frames,
                peer.misses);
    if (ours.ok && peer.ok)
      std::printf("  ratio cpu per recorded second ours/ffmpeg = %.2f\n",
                  (ours.cpu_s / ours.frames) / (peer.cpu_s / peer.frames));
  }
  return all_ok ? 0 : 1;
}
