// What the recording overlays cost: the same full-screen recording through the real binary, once
// with the border, key captions and click rings off and once with all of them on while xdotool
// presses a key or clicks every 100 ms (alternately), in one run on the same changing screen.
// The floating bar is part of every recording, so it is in both. Reports the program's CPU time
// per written frame for each, their ratio, and the frame intervals the recorder missed (its
// summary trace line).
//
//   overlay_bench [seconds=10] [fps=30]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// CPU seconds of each of the program's threads by name (threads sharing a name are summed).
std::map<std::string, double> thread_cpu(pid_t pid) {
  std::map<std::string, double> out;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string name = read_text_file(t.path() / "comm").value_or("?\n");
    out[name.substr(0, name.find('\n'))] += tavrino::bench::stat_cpu_seconds((t.path() / "stat").string());
  }
  return out;
}

struct Result {
  std::map<std::string, double> threads;  // CPU seconds during the recording, by thread
  double cpu_s = 0;
  long frames = 0;
  std::string missed = "?";
  long captions = 0, rings = 0;
  bool ok = false;
};

std::string last_match(const std::string& text, const std::regex& re) {
  std::string out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out = (*it)[1].str();
  return out;
}

long count_lines(const std::string& text, const std::string& prefix) {
  long n = 0;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

// One xdotool process for the whole input: a click and a key press alternating every 100 ms,
// away from the floating bar at the top.
std::vector<std::string> input_script(int seconds) {
  std::vector<std::string> argv{"xdotool"};
  for (int i = 0; i < seconds * 10; ++i) {
    if (i % 2 == 0) {
      argv.insert(argv.end(), {"mousemove", std::to_string(300 + (i * 37) % 1200), std::to_string(400 + (i * 23) % 500),
                               "click", "1"});
    } else {
      argv.insert(argv.end(), {"key", "ctrl+shift+s"});
    }
    argv.insert(argv.end(), {"sleep", "0.1"});
  }
  return argv;
}

Result run(tavrino::test::XvfbSession& x, tavrino::test::PulseSession& pulse, const std::filesystem::path& dir,
           int seconds, int fps, bool overlays) {
  static int runs = 0;
  Result r;
  const std::string name = std::string(overlays ? "on" : "off") + std::to_string(++runs);
  const auto home = dir / ("home_" + name);
  const auto out = dir / ("out_" + name);
  auto env = pulse.env();
  env["DISPLAY"] = x.display_name();
  env = tavrino::bench::recording_home(home, out, fps, std::move(env));
  const std::string flag = overlays ? "true" : "false";
  tavrino::test::write_text_file(home / "cfg" / "Tavrino" / "config.json",
                                 "{\"countdown_seconds\":0,\"fps\":" + std::to_string(fps) + ",\"output_dir\":\"" +
                                     out.string() +
                                     "\",\"open_editor_after_stop\":false,\"minimize_to_tray_on_record\":true,"
                                     "\"audio_device\":\"\",\"record_system_audio\":true,\"keystroke_shortcuts_only\":false,"
                                     "\"show_recording_border\":" + flag + ",\"show_keystroke_overlay\":" + flag +
                                     ",\"show_click_overlay\":" + flag + "}");
  const auto log = home / "tavrino.log";
  ChildProcess app({TAVRINO_BINARY}, env, log);
  auto log_has = [&](const std::string& s) { return read_text_file(log).value_or("").find(s) != std::string::npos; };
  if (!wait_until([&] { return log_has("command ready"); }, 30s)) return r;
  std::this_thread::sleep_for(1s);

  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return log_has("tavrino: recording "); }, 10s)) return r;
  const double before = tavrino::bench::process_cpu_seconds(app.pid());
  const auto threads_before = thread_cpu(app.pid());
  x.run(input_script(seconds));
  const auto threads_after = thread_cpu(app.pid());  // while the recorder's threads still run
  x.run({"xdotool", "key", "ctrl+shift+F9"});
  if (!wait_until([&] { return log_has("status Saved: "); }, 60s)) return r;
  r.cpu_s = tavrino::bench::process_cpu_seconds(app.pid()) - before;
  for (const auto& [name, cpu] : threads_after) {
    auto was = threads_before.find(name);
    r.threads[name] = cpu - (was == threads_before.end() ? 0.0 : was->second);
  }

  const std::string text = read_text_file(log).value_or("");
  const std::string video = last_match(text, std::regex("tavrino: recording ([^\n]+)\n"));
  r.frames = tavrino::bench::video_frames(video);
  r.missed = last_match(text, std::regex("recorder frames=\\S+ missed=(\\S+)"));
  r.captions = count_lines(text, "tavrino: caption ");
  r.rings = count_lines(text, "tavrino: ring ");
  r.ok = r.frames > 0;
  return r;
}

void print(const char* name, const Result& r) {
  std::printf("  overlays %-3s cpu/frame=%6.3fms frames=%5ld missed=%s captions=%ld rings=%ld\n", name,
              r.frames > 0 ? r.cpu_s * 1000 / static_cast<double>(r.frames) : 0.0, r.frames, r.missed.c_str(),
              r.captions, r.rings);
  std::printf("    by thread up to the stop (cpu s):");
  for (const auto& [name, cpu] : r.threads)
    if (cpu >= 0.05) std::printf(" %s=%.2f", name.c_str(), cpu);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int fps = argc > 2 ? std::atoi(argv[2]) : 30;
  tavrino::test::XvfbSession x({.width = 1920, .height = 1080});
  tavrino::test::PulseSession pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "PulseAudio did not start: %s\n", pulse.log().c_str());
    return 1;
  }
  tavrino::test::TempDir dir;
  tavrino::bench::Animator animate(x.display_name());
  std::this_thread::sleep_for(500ms);

  // Off, on, off, on: the mean of each pair evens out a machine that warms up or gets busier.
  Result off1 = run(x, pulse, dir.path(), seconds, fps, false);
  Result on1 = run(x, pulse, dir.path(), seconds, fps, true);
  Result off2 = run(x, pulse, dir.path(), seconds, fps, false);
  Result on2 = run(x, pulse, dir.path(), seconds, fps, true);
  std::printf("1920x1080@%d seconds=%d, a click or a key every 100 ms in both\n", fps, seconds);
  print("off", off1);
  print("on", on1);
  print("off", off2);
  print("on", on2);
  const bool ok = off1.ok && on1.ok && off2.ok && on2.ok;
  if (ok) {
    const double off = (off1.cpu_s + off2.cpu_s) / static_cast<double>(off1.frames + off2.frames);
    const double on = (on1.cpu_s + on2.cpu_s) / static_cast<double>(on1.frames + on2.frames);
    std::printf("  ratio cpu/frame on/off = %.3f (%+.1f%%)\n", on / off, (on / off - 1) * 100);
  }
  return ok ? 0 : 1;
}
