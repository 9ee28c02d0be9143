#pragma once
// Shared pieces of the benchmarks: a screen that keeps changing, running a command while
// measuring its CPU time, and frame counts of a file.
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ffprobe.hpp"

namespace tavrino::bench {

// A full-screen window repainted with moving bars about 60 times a second, so that every frame
// of a recording differs from the last.
class Animator {
 public:
  explicit Animator(const std::string& display) {
    thread_ = std::thread([this, display] {
      Display* d = XOpenDisplay(display.c_str());
      if (!d) return;
      const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
      Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, 0, 0x202020);
      XSetWindowAttributes a{};
      a.override_redirect = True;
      XChangeWindowAttributes(d, win, CWOverrideRedirect, &a);
      XMapRaised(d, win);
      GC gc = XCreateGC(d, win, 0, nullptr);
      int t = 0;
      while (!stop_) {
        for (int i = 0; i < 16; ++i) {
          XSetForeground(d, gc, static_cast<unsigned long>((i * 0x101010 + t * 0x030507) & 0xFFFFFF));
          XFillRectangle(d, win, gc, (i * 120 + t * 7) % w, 0, 120, static_cast<unsigned>(h));
        }
        XFlush(d);
        ++t;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
      XFreeGC(d, gc);
      XDestroyWindow(d, win);
      XCloseDisplay(d);
    });
  }
  ~Animator() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Usage {
  double cpu_s = 0;
  double wall_s = 0;
  int exit_code = -1;
};

// Runs a command to its end and returns the CPU time it and its children used.
inline Usage run_and_measure(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Usage u;
  u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  u.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return u;
}

// CPU seconds a running process has used so far (all its threads).
inline double process_cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // After the name: state is field 3, utime 14 and stime 15 (1-based over the whole line).
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

inline long video_frames(const std::string& file) {
  auto probe = tavrino::test::probe_media(file);
  if (!probe) return -1;
  auto v = tavrino::test::find_stream(*probe, "video");
  if (!v.is_object() || !v.contains("nb_read_frames")) return -1;
  return std::stol(v["nb_read_frames"].get<std::string>());
}

}  // namespace tavrino::bench
