// Recording a Wayland desktop: our recorder (run_recorder over cast_recorder_platform) on a screen
// cast the portal granted, against a GStreamer pipeline reading the same PipeWire node
// (pipewiresrc ! videorate ! videoconvert ! x264enc ! mp4mux), with the encoder settings our
// writer opens with at 1920 x 1080 @ 30. The desktop is a headless mutter with one 1920 x 1080
// monitor and a fullscreen native Wayland window whose square moves every frame. The sides take
// turns, each in a child process pinned to the same two CPUs (the desktop runs on the others), and
// each is measured by wait4: CPU time per frame written, frame intervals of its recording time with
// no frame, peak memory. --soak records with our side alone for 600 s and samples its memory
// every 10 s.
//
//   wayland_bench [seconds=10] [repetitions=3] [--soak]
//   BENCH_CPUS=2,3 wayland_bench     # other CPUs for the measured sides (default: the first two)
//   BENCH_WRAP="perf record -g -o /tmp/{side}.data --" wayland_bench 10 1   # profile both sides
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "capture/screencast.hpp"
#include "recorder/pipewire_platform.hpp"
#include "recorder/recorder_thread.hpp"
#include "recorder/session_rules.hpp"
#include "support/portal_test_client.hpp"
#include "support/scoped_env.hpp"
#include "support/wayland_session.hpp"
#include "support/wayland_window.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int k_width = 1920, k_height = 1080, k_fps = 30;
constexpr int k_cast_fd = 3;  // where a measured child finds the PipeWire remote
constexpr int k_soak_seconds = 600;
constexpr int k_soak_sample_seconds = 10;

std::uint32_t bitrate() {
  return tavrino::recorder::recording_bitrate(tavrino::config::Quality::balanced, k_width, k_height, k_fps);
}

// ---- Child mode: our recorder on the cast remote at fd 3 ----

// Records `node` for `seconds` from the moment the grabber is streaming (the recorder's own
// start-up is in the CPU time, as the pipeline's is), then prints the outcome on one line.
int run_ours(std::uint32_t node, const std::string& out, int seconds) {
  using namespace tavrino;
  auto cast = std::make_shared<capture::ScreenCast>();
  cast->remote = util::UniqueFd(k_cast_fd);
  cast->streams = {capture::CastStream{node, 0, 0, k_width, k_height, capture::CastSourceType::monitor}};
  cast->cursor_metadata = true;  // what the portal grants when asked as the program asks
  recorder::RecorderPlatform platform = recorder::cast_recorder_platform(cast);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::mutex m;
  std::condition_variable_any cv;
  std::jthread timer;
  auto open = platform.open_grabber;
  platform.open_grabber = [&](const capture::CaptureTarget& t, bool draw_mouse) {
    auto g = open(t, draw_mouse);
    timer = std::jthread([&, stop, seconds](std::stop_token st) {
      std::unique_lock lock(m);
      cv.wait_for(lock, st, std::chrono::seconds(seconds), [] { return false; });
      stop->store(true);
    });
    return g;
  };

  recorder::RecorderParams p;
  p.output_path = out;
  p.audio_device = "";
  p.record_system_audio = false;
  p.target = capture::AreaTarget{0, 0, k_width, k_height, true};
  p.fps = k_fps;
  p.bitrate = bitrate();
  p.draw_mouse = true;
  p.write_events = true;  // as with the default settings (click rings on)
  p.stop = stop;
  p.pause = std::make_shared<std::atomic<bool>>(false);
  const recorder::RecordingOutcome o = recorder::run_recorder(std::move(p), platform);
  timer = {};
  std::printf("frames=%llu video_ms=%llu error=%s\n", static_cast<unsigned long long>(o.frames),
              static_cast<unsigned long long>(o.duration_ms), o.error ? o.error->c_str() : "none");
  return o.error ? 1 : 0;
}

// ---- Measured children ----

struct Launch {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;  // added to ours
  int cast_fd = -1;                        // becomes fd 3 of the child
  fs::path out, err;                       // its standard output and error
};

struct Usage {
  double cpu_s = 0, wall_s = 0;
  long max_rss_kb = 0;
  int status = -1;  // exit status, or -signal
};

// BENCH_WRAP, when set, runs each side under a tool, "{side}" in it becoming "ours" or "peer":
// BENCH_WRAP="perf record -g -o /tmp/{side}.data --" (its CPU time is then in the measure).
std::vector<std::string> wrapped(const std::string& side, std::vector<std::string> argv) {
  const char* wrap = std::getenv("BENCH_WRAP");
  if (!wrap || !*wrap) return argv;
  std::vector<std::string> out;
  std::istringstream words(wrap);
  for (std::string w; words >> w;) {
    if (const auto at = w.find("{side}"); at != std::string::npos) w.replace(at, 6, side);
    out.push_back(w);
  }
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// Forks, pins the child to `cpus` and runs the command; `watch` is called every 50 ms with the
// child's pid and the time since it started while it runs. All the child's memory is prepared
// before the fork (the parent has GLib threads).
Usage run_measured(const Launch& l, const cpu_set_t& cpus, const std::function<void(pid_t, double)>& watch,
                   std::chrono::seconds deadline) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : l.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = l.argv;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string out = l.out.string(), err = l.err.string();

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // signals go to the group: the side and a BENCH_WRAP tool alike
    sched_setaffinity(0, sizeof cpus, &cpus);
    if (l.cast_fd >= 0) {
      if (l.cast_fd == k_cast_fd) ::fcntl(k_cast_fd, F_SETFD, 0);
      else ::dup2(l.cast_fd, k_cast_fd);  // dup2 leaves close-on-exec off
    }
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0) ::dup2(o, 1);
    if (e >= 0) ::dup2(e, 2);
    ::execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  Usage u;
  if (pid < 0) return u;
  ::setpgid(pid, pid);
  int status = 0;
  rusage ru{};
  bool killed = false;
  while (true) {
    const pid_t r = wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    if (!killed && t > static_cast<double>(deadline.count())) {
      std::fprintf(stderr, "%s did not end within %lld s: killed\n", argv[0].c_str(),
                   static_cast<long long>(deadline.count()));
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    if (!killed && watch) watch(pid, t);
    std::this_thread::sleep_for(50ms);
  }
  u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  u.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  u.max_rss_kb = ru.ru_maxrss;
  u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return u;
}

// The last value of `key=N` (or `key = N`) in a text, or -1.
long last_value(const std::string& text, const std::string& key) {
  const std::regex re("\\b" + key + " ?= ?(-?[0-9]+)");
  long v = -1;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    v = std::stol((*it)[1].str());
  return v;
}

std::string tail(const std::string& text) { return text.substr(text.size() > 2000 ? text.size() - 2000 : 0); }

struct Side {
  Usage usage;
  long frames = -1;        // in the file
  double recorded_s = 0;   // the recording's own time
  long lost = 0;           // frame slots of that time with no frame
  long stale = -1;         // frames that repeat the one before (no new picture in time)
  std::string note;
  double cpu_ms_per_frame() const { return frames > 0 ? usage.cpu_s * 1000 / static_cast<double>(frames) : 0; }
  bool ok() const { return usage.status == 0 && frames > 0; }
};

void print_side(const char* name, int rep, const Side& s) {
  std::printf("  %d %-5s cpu=%6.2fs frames=%5ld cpu/frame=%6.2fms lost=%4ld stale=%5ld recorded=%6.2fs wall=%6.2fs "
              "peak_rss=%4ldMB%s%s\n",
              rep, name, s.usage.cpu_s, s.frames, s.cpu_ms_per_frame(), s.lost, s.stale, s.recorded_s,
              s.usage.wall_s, s.usage.max_rss_kb / 1024, s.ok() ? "" : "  FAILED ", s.note.c_str());
  std::fflush(stdout);
}

struct Bench {
  tavrino::test::WaylandSession& desktop;
  tavrino::test::PortalTestClient& portal;
  std::string session;
  std::uint32_t node = 0;
  cpu_set_t cpus{};
  fs::path dir;
  std::string self;

  std::map<std::string, std::string> env() const {
    auto e = desktop.env();
    e["PULSE_SERVER"] = "unix:" + (dir / "no-sound-server").string();  // no sound server is touched
    e["NO_AT_BRIDGE"] = "1";
    return e;
  }

  std::optional<tavrino::util::UniqueFd> remote() {
    auto fd = portal.open_pipewire_remote(session);  // one per client: a remote serves one
    if (!fd) {
      std::fprintf(stderr, "OpenPipeWireRemote: %s\n", fd.error().c_str());
      return std::nullopt;
    }
    return std::move(*fd);
  }

  // Ours for `seconds`; `watch` as in run_measured.
  Side ours(int run, int seconds, const std::function<void(pid_t, double)>& watch = {}) {
    Side s;
    auto fd = remote();
    if (!fd) return s;
    const fs::path file = dir / ("ours" + std::to_string(run) + ".mp4");
    const fs::path out = dir / "ours.out", err = dir / "ours.err";
    auto e = env();
    e["TAVRINO_TRACE"] = "1";  // for the recorder's closing line
    const std::vector<std::string> argv{self, "--ours", std::to_string(node), file.string(), std::to_string(seconds)};
    s.usage = run_measured({wrapped("ours", argv), e, fd->get(), out, err}, cpus, watch,
                           std::chrono::seconds(seconds + 180));
    const std::string trace = tavrino::test::read_text_file(err).value_or("");
    const auto at = trace.rfind("recorder frames=");
    const std::string line = at == std::string::npos ? "" : trace.substr(at, trace.find('\n', at) - at);
    s.frames = tavrino::bench::video_frames(file.string());
    const long active_ms = last_value(line, "active_ms");
    s.recorded_s = active_ms >= 0 ? static_cast<double>(active_ms) / 1000 : 0;
    s.lost = std::max(0L, std::lround(s.recorded_s * k_fps) - s.frames);
    s.stale = last_value(line, "repeats");
    s.note = "  [missed=" + std::to_string(last_value(line, "missed")) +
             " speed_ups=" + std::to_string(last_value(line, "speed_ups")) + "]";
    if (!s.ok()) s.note += "\n" + tavrino::test::read_text_file(out).value_or("") + tail(trace);
    std::filesystem::remove(file);
    return s;
  }

  // The pipeline: stopped with SIGINT `seconds` after its source has negotiated (-e then
  // finishes the file), as ours counts from its grabber streaming.
  Side peer(int run, int seconds) {
    Side s;
    auto fd = remote();
    if (!fd) return s;
    const fs::path file = dir / ("peer" + std::to_string(run) + ".mp4");
    const fs::path out = dir / "peer.out", err = dir / "peer.err";
    const std::string kbps = std::to_string(bitrate() / 1000);
    // Our writer's settings: veryfast, Main (no 8x8 transforms), one reference, no B-frames, a
    // keyframe a second, a 5-frame look-ahead in the calling thread, partitions i4x4 + p8x8,
    // ABR with maxrate = bitrate and a 2 s buffer, threads chosen by x264 from the CPUs it has.
    std::vector<std::string> argv{"gst-launch-1.0", "-e", "-v",
                                  "pipewiresrc", "fd=" + std::to_string(k_cast_fd), "path=" + std::to_string(node),
                                  "do-timestamp=true", "!",
                                  "videorate", "silent=false", "!", "video/x-raw,framerate=30/1", "!",
                                  "videoconvert", "!", "video/x-raw,format=NV12", "!",
                                  "x264enc", "speed-preset=veryfast", "bitrate=" + kbps, "vbv-buf-capacity=2000",
                                  "key-int-max=30", "bframes=0", "ref=1", "rc-lookahead=5", "sync-lookahead=0",
                                  "dct8x8=false", "trellis=false", "subme=2", "me=hex", "analyse=i4x4+p8x8",
                                  "aud=false", "!", "video/x-h264,profile=main", "!",
                                  "mp4mux", "fragment-duration=1000", "!", "filesink", "location=" + file.string()};
    std::optional<double> started;
    bool stopped = false;
    auto watch = [&](pid_t pid, double t) {
      if (!started) {
        const std::string text = tavrino::test::read_text_file(out).value_or("");
        if (text.find("GstPipeWireSrc:pipewiresrc0.GstPad:src: caps = video/x-raw") != std::string::npos) started = t;
        else if (t > 60) {
          ::kill(-pid, SIGINT);
          stopped = true;
          started = t;
        }
      } else if (!stopped && t >= *started + seconds) {
        ::kill(-pid, SIGINT);
        stopped = true;
      }
    };
    s.usage = run_measured({wrapped("peer", argv), env(), fd->get(), out, err}, cpus, watch,
                           std::chrono::seconds(seconds + 180));
    const std::string text = tavrino::test::read_text_file(out).value_or("");
    s.frames = tavrino::bench::video_frames(file.string());
    s.recorded_s = seconds;
    s.lost = std::max(0L, std::lround(s.recorded_s * k_fps) - s.frames);
    // videorate says nothing until its first duplicate or drop.
    s.stale = std::max(0L, last_value(text, "duplicate"));
    s.note = "  [dropped=" + std::to_string(std::max(0L, last_value(text, "drop"))) + "]";
    if (!s.ok())
      s.note += "\n" + tail(text) + tavrino::test::read_text_file(err).value_or("");
    std::filesystem::remove(file);
    return s;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string cpu_list(const cpu_set_t& set) {
  std::string s;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) s += (s.empty() ? "" : ",") + std::to_string(c);
  return s;
}

int compare(Bench& b, int seconds, int repetitions) {
  std::vector<Side> ours, peers;
  for (int r = 1; r <= repetitions; ++r) {
    ours.push_back(b.ours(r, seconds));
    print_side("ours", r, ours.back());
    peers.push_back(b.peer(r, seconds));
    print_side("peer", r, peers.back());
  }
  const bool all_ok = std::all_of(ours.begin(), ours.end(), [](const Side& s) { return s.ok(); }) &&
                      std::all_of(peers.begin(), peers.end(), [](const Side& s) { return s.ok(); });
  auto collect = [](const std::vector<Side>& v, auto f) {
    std::vector<double> out;
    for (const Side& s : v) out.push_back(f(s));
    return out;
  };
  const double ours_ms = median(collect(ours, [](const Side& s) { return s.cpu_ms_per_frame(); }));
  const double peer_ms = median(collect(peers, [](const Side& s) { return s.cpu_ms_per_frame(); }));
  auto lost = [](const std::vector<Side>& v) {
    long n = 0;
    for (const Side& s : v) n += s.lost;
    return n;
  };
  const double ratio = peer_ms > 0 ? ours_ms / peer_ms : 0;
  std::printf("median cpu/frame: ours %.2f ms, peer %.2f ms; ratio ours/peer = %.2f\n", ours_ms, peer_ms, ratio);
  std::printf("lost intervals (all runs): ours %ld, peer %ld\n", lost(ours), lost(peers));
  std::printf("median peak rss: ours %.0f MB, peer %.0f MB\n",
              median(collect(ours, [](const Side& s) { return s.usage.max_rss_kb / 1024.0; })),
              median(collect(peers, [](const Side& s) { return s.usage.max_rss_kb / 1024.0; })));
  std::printf("goal: ours/peer <= 0.80: %s\n", all_ok && ratio <= 0.80 ? "met" : "NOT met");
  std::printf("goal: 0 lost intervals (ours): %s\n", all_ok && lost(ours) == 0 ? "met" : "NOT met");
  return all_ok ? 0 : 1;
}

// Least-squares slope of (s, kB) samples, in MB per minute.
template <typename It>
double slope(It begin, It end) {
  const double n = static_cast<double>(end - begin);
  if (n < 2) return 0;
  double mt = 0, mr = 0;
  for (It i = begin; i != end; ++i) mt += i->first, mr += static_cast<double>(i->second);
  mt /= n;
  mr /= n;
  double num = 0, den = 0;
  for (It i = begin; i != end; ++i)
    num += (i->first - mt) * (static_cast<double>(i->second) - mr), den += (i->first - mt) * (i->first - mt);
  return den > 0 ? num / den * 60 / 1024 : 0;
}

// Ours alone for `seconds`, its resident memory every 10 s.
int soak(Bench& b, int seconds) {
  std::vector<std::pair<double, long>> samples;  // (s, kB)
  double next = k_soak_sample_seconds;
  const Side s = b.ours(0, seconds, [&](pid_t pid, double t) {
    if (t < next) return;
    next += k_soak_sample_seconds;
    const long kb = tavrino::bench::proc_status_kb(pid, "VmRSS");
    if (kb > 0) {
      samples.emplace_back(t, kb);
      std::printf("  t=%4.0fs rss=%.1fMB\n", t, static_cast<double>(kb) / 1024);
      std::fflush(stdout);
    }
  });
  print_side("ours", 0, s);
  if (samples.size() < 2) {
    std::printf("goal: memory flat: NOT met (no samples)\n");
    return 1;
  }
  const double slope_mb_min = slope(samples.begin(), samples.end());
  // A late rise shows here even when start-up steps dominate the whole-run slope.
  const double late_slope = slope(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
  long peak = 0;
  for (auto [t, kb] : samples) peak = std::max(peak, kb);
  const double first = static_cast<double>(samples.front().second) / 1024;
  const double last = static_cast<double>(samples.back().second) / 1024;
  const double minutes = (samples.back().first - samples.front().first) / 60;
  std::printf("rss: first %.1f MB, max %.1f MB, last %.1f MB, slope %+.3f MB/min (%zu samples), "
              "second half %+.3f MB/min\n",
              first, static_cast<double>(peak) / 1024, last, slope_mb_min, samples.size(), late_slope);
  // Flat: the fitted line rises by no more than 2 % of the first sample (at least 4 MB) over the run.
  const double allowed = std::max(4.0, first * 0.02);
  const bool flat = slope_mb_min * minutes <= allowed;
  std::printf("goal: memory flat (fitted rise %.1f MB <= %.1f MB): %s\n", slope_mb_min * minutes, allowed,
              s.ok() && flat ? "met" : "NOT met");
  std::printf("goal: 0 lost intervals: %s\n", s.ok() && s.lost == 0 ? "met" : "NOT met");
  return s.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--ours")
    return run_ours(static_cast<std::uint32_t>(std::stoul(argv[2])), argv[3], std::atoi(argv[4]));
  bool soak_mode = false;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--soak") soak_mode = true;
    else if (std::atoi(a.c_str()) > 0) numbers.push_back(std::atoi(a.c_str()));
    else {
      std::fprintf(stderr, "usage: wayland_bench [seconds=10] [repetitions=3] [--soak]\n");
      return 2;
    }
  }
  const int seconds = numbers.size() > 0 ? numbers[0] : soak_mode ? k_soak_seconds : 10;
  const int repetitions = numbers.size() > 1 ? numbers[1] : 3;

  // The measured sides on two CPUs; the desktop (and this program) on the others when there are.
  cpu_set_t allowed, measured, rest;
  CPU_ZERO(&allowed);
  CPU_ZERO(&measured);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (const char* list = std::getenv("BENCH_CPUS")) {
    for (const char* p = list; *p;) {
      char* end = nullptr;
      const long c = std::strtol(p, &end, 10);
      if (end == p) break;
      if (c >= 0 && c < CPU_SETSIZE) CPU_SET(static_cast<int>(c), &measured);
      p = *end ? end + 1 : end;
    }
  } else {
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
      if (CPU_ISSET(c, &allowed)) CPU_SET(c, &measured), ++n;
  }
  CPU_XOR(&rest, &allowed, &measured);
  CPU_AND(&rest, &rest, &allowed);
  if (CPU_COUNT(&rest) > 0) sched_setaffinity(0, sizeof rest, &rest);

  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
  std::printf("wayland_bench %s: %dx%d@%d, bitrate %u kbit/s, %s; measured sides pinned to CPUs %s (2 cores), "
              "desktop on CPUs %s\n",
              date, k_width, k_height, k_fps, bitrate() / 1000,
              soak_mode ? ("soak " + std::to_string(seconds) + " s").c_str()
                        : (std::to_string(repetitions) + " x " + std::to_string(seconds) + " s per side").c_str(),
              cpu_list(measured).c_str(), CPU_COUNT(&rest) > 0 ? cpu_list(rest).c_str() : "(the same)");
  std::fflush(stdout);

  tavrino::test::WaylandSession desktop({.width = k_width, .height = k_height});
  if (!desktop.ready()) {
    std::fprintf(stderr, "%s\n", desktop.failure().c_str());
    return 1;
  }
  tavrino::test::WaylandWindow window(desktop, {.colors = {"20c040"}, .square = "ff00ff"});
  if (!window.ready()) {
    std::fprintf(stderr, "%s\n", window.failure().c_str());
    return 1;
  }
  tavrino::test::PortalTestClient portal(desktop.bus_address());
  auto session = portal.create_session();
  if (!session) {
    std::fprintf(stderr, "CreateSession: %s\n", session.error().c_str());
    return 1;
  }
  // As the program asks for a monitor: the cursor as metadata.
  auto selected = portal.select_sources(*session, {.types = 1, .cursor_mode = 4});
  if (!selected || *selected != 0) {
    const std::string why = selected ? "answered " + std::to_string(*selected) : selected.error();
    std::fprintf(stderr, "SelectSources: %s\n", why.c_str());
    return 1;
  }
  auto started = portal.start(*session);
  if (!started || started->response != 0 || started->streams.size() != 1) {
    std::fprintf(stderr, "the portal granted no monitor cast: %s\n%s\n", started ? "" : started.error().c_str(),
                 desktop.backend_log().c_str());
    return 1;
  }
  const auto& stream = started->streams[0];
  std::printf("window %dx%d, cast node %u %dx%d\n", window.width(), window.height(), stream.node, stream.width,
              stream.height);
  // GStreamer's plugin registry built once beforehand, not inside a measured run.
  tavrino::test::run_output({"gst-inspect-1.0", "x264enc"});

  tavrino::test::TempDir dir;
  Bench b{desktop, portal, *session, stream.node, measured, dir.path(),
          fs::read_symlink("/proc/self/exe").string()};
  const int rc = soak_mode ? soak(b, seconds) : compare(b, seconds, repetitions);
  (void)portal.close_session(*session);
  return rc;
}
