// Distinct frames per second when grabbing a 3840 x 1080 desktop of two monitors whose picture
// changes about 60 times a second: our fast engine, our slow engine, our fast engine with the
// NV12 conversion the recorder does, and `ffmpeg -f x11grab`, one after another on one private
// Xvfb. Usage: capture_bench [seconds=10] [fps=30]
//
// A frame is distinct when its pixels differ from the previous frame's. Both sides hash every
// frame they produced with Adler-32 (ffmpeg through its framecrc muxer, which hashes the raw
// grabbed frames; we with the same libavutil routine); a frame our grabber reports as unchanged
// is the previous one by construction and is not hashed.
#include "bench_util.hpp"  // first: it brings GoogleTest, which Xlib's macros break

extern "C" {
#include <libavutil/adler32.h>
}

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/grabber.hpp"
#include "color/nv12.hpp"
#include "support/desktop_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 3840, kHeight = 1080;

// Two 1920 x 1080 monitors side by side, declared on `d` (RandR drops a client's monitors when
// it disconnects, so this connection must stay open while grabbing).
bool declare_two_monitors(Display* d) {
  Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res || res->noutput < 1) return false;
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
    m->name = XInternAtom(d, i == 0 ? "left" : "right", False);
    m->primary = i == 0;
    m->x = i * 1920;
    m->width = 1920;
    m->height = 1080;
    m->mwidth = 508;
    m->mheight = 286;
    if (i == 0) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  }
  XRRFreeScreenResources(res);
  int n = 0;
  XRRFreeMonitors(XRRGetMonitors(d, root, True, &n));
  return n == 2;
}

double thread_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Our own Xvfb child, whose CPU time is where the pixels are copied.
pid_t xvfb_child() {
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(f, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == "Xvfb") found = pid;
  }
  closedir(dir);
  return found;
}

int cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

struct Result {
  std::string name;
  long frames = 0, distinct = 0;
  double seconds = 0;
  double cpu_s = 0;   // the grabbing side
  double xvfb_s = 0;  // the server meanwhile
  double median_ms = 0, worst_ms = 0;
  long overruns = 0;
};

std::uint32_t hash_view(const tavrino::capture::FrameView& v) {
  std::uint32_t h = 1;
  for (std::uint32_t row = 0; row < v.height; ++row)
    h = static_cast<std::uint32_t>(av_adler32_update(h, v.data + row * v.stride, std::size_t{v.width} * 4));
  return h;
}

// Paced like the recorder: fixed deadlines one interval apart.
Result run_ours(const std::string& name, const std::string& display, bool fast, bool convert, int seconds, int fps,
                pid_t xvfb) {
  using namespace tavrino;
  Result r{name};
  auto grabber = capture::open_grabber_on(display.c_str(), capture::AreaTarget{0, 0, kWidth, kHeight, fast}, true);
  if (!grabber) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), grabber.error().c_str());
    return r;
  }
  std::vector<std::uint8_t> y(std::size_t{kWidth} * kHeight), uv(std::size_t{kWidth} * kHeight / 2);
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
  const long frames = static_cast<long>(seconds) * fps;
  std::vector<double> ms;
  std::optional<std::uint32_t> last;
  const double cpu0 = thread_cpu_seconds(), x0 = tavrino::bench::process_cpu_seconds(xvfb);
  const auto start = Clock::now();
  auto deadline = start;
  for (long n = 0; n < frames; ++n) {
    const auto t0 = Clock::now();
    auto v = (*grabber)->grab_view();
    if (!v) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), v.error().c_str());
      break;
    }
    if (v->changed) {
      if (convert) color::bgra_to_nv12(*v, y.data(), kWidth, uv.data(), kWidth);
      const std::uint32_t h = hash_view(*v);
      if (h != last) ++r.distinct;
      last = h;
    }
    ++r.frames;
    const auto spent = Clock::now() - t0;
    ms.push_back(std::chrono::duration<double, std::milli>(spent).count());
    if (spent > interval) ++r.overruns;
    deadline += interval;
    const auto now = Clock::now();
    if (deadline > now) std::this_thread::sleep_until(deadline);
    else if (now - deadline > interval) deadline = now;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu_s = thread_cpu_seconds() - cpu0;
  r.xvfb_s = tavrino::bench::process_cpu_seconds(xvfb) - x0;
  if (!ms.empty()) {
    // The hash is the bench's own work, not the grab's: it is in these times, on both sides.
    std::sort(ms.begin(), ms.end());
    r.median_ms = ms[ms.size() / 2];
    r.worst_ms = ms.back();
  }
  return r;
}

Result run_ffmpeg(const std::string& display, int seconds, int fps, pid_t xvfb) {
  Result r{"ffmpeg x11grab"};
  const std::string out = "/tmp/capture_bench_" + std::to_string(getpid()) + ".framecrc";
  const double x0 = tavrino::bench::process_cpu_seconds(xvfb);
  auto usage = tavrino::bench::run_and_measure(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "x11grab", "-framerate",
       std::to_string(fps), "-video_size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i",
       display + "+0,0", "-t", std::to_string(seconds), "-f", "framecrc", out},
      {});
  r.xvfb_s = tavrino::bench::process_cpu_seconds(xvfb) - x0;
  r.cpu_s = usage.cpu_s;
  r.seconds = seconds;  // the stream's length; its frames carry the grab times
  std::ifstream f(out);
  std::string line, last;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string crc = line.substr(line.rfind(',') + 1);
    ++r.frames;
    if (crc != last) ++r.distinct;
    last = crc;
  }
  std::remove(out.c_str());
  if (usage.exit_code != 0) std::fprintf(stderr, "ffmpeg exited with %d\n", usage.exit_code);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int fps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  tavrino::test::XvfbSession x({.width = kWidth, .height = kHeight});
  if (!declare_two_monitors(x.display())) {
    std::fprintf(stderr, "could not declare two monitors\n");
    return 1;
  }
  const pid_t xvfb = xvfb_child();
  tavrino::bench::Animator animator(x.display_name());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the animation is running

  std::vector<Result> results;
  results.push_back(run_ours("ours fast (shm + damage)", x.display_name(), true, false, seconds, fps, xvfb));
  results.push_back(run_ffmpeg(x.display_name(), seconds, fps, xvfb));
  results.push_back(run_ours("ours slow (getimage)", x.display_name(), false, false, seconds, fps, xvfb));
  results.push_back(run_ours("ours fast + strided NV12", x.display_name(), true, true, seconds, fps, xvfb));

  std::printf("%dx%d desktop (two 1920x1080 monitors), picture changing ~60 times/s, %d s at %d fps, %d cores\n",
              kWidth, kHeight, seconds, fps, cores());
  std::printf("  %-26s %7s %9s %12s %9s %9s %10s %10s %9s\n", "", "frames", "distinct", "distinct/s", "cpu s",
              "Xvfb s", "median ms", "worst ms", "overruns");
  for (const Result& r : results)
    std::printf("  %-26s %7ld %9ld %12.1f %9.2f %9.2f %10s %10s %9s\n", r.name.c_str(), r.frames, r.distinct,
                r.seconds > 0 ? r.distinct / r.seconds : 0.0, r.cpu_s, r.xvfb_s,
                r.median_ms > 0 ? std::to_string(r.median_ms).substr(0, 6).c_str() : "-",
                r.worst_ms > 0 ? std::to_string(r.worst_ms).substr(0, 6).c_str() : "-",
                r.name.rfind("ours", 0) == 0 ? std::to_string(r.overruns).c_str() : "-");
  const double ours = results[0].seconds > 0 ? results[0].distinct / results[0].seconds : 0;
  const double peer = results[1].seconds > 0 ? results[1].distinct / results[1].seconds : 0;
  std::printf("ratio: distinct/s ours fast / ffmpeg = %.2f\n", peer > 0 ? ours / peer : 0.0);
  return 0;
}
