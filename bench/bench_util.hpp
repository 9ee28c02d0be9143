#pragma once
// Shared pieces of the benchmarks: a screen that keeps changing, running a command while
// measuring its CPU time and peak memory, a meter for a whole process tree (CPU and PSS of a
// program and every process below it), ffmpeg's own progress counters, and frame counts and
// durations of a file.
// Before Xlib: its macros (None, Bool, Status) break GoogleTest's headers.
#include "support/ffprobe.hpp"

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <filesystem>
#include <map>

#include "support/scoped_env.hpp"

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
  long max_rss_kb = 0;  // resident-set high-water of the process (the largest of its waited-for children)
  int exit_code = -1;
};

// Runs a command to its end and returns the CPU time it and its children used. `started` is
// told the child's pid once it runs the command (e.g. to meter it while it runs; before the exec
// it is still a copy of this program).
inline Usage run_and_measure(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
                             const std::function<void(pid_t)>& started = {}) {
  const auto start = std::chrono::steady_clock::now();
  int exec_pipe[2] = {-1, -1};
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) exec_pipe[0] = exec_pipe[1] = -1;
  pid_t pid = fork();
  if (pid == 0) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (exec_pipe[1] >= 0) {
    // The write end closes with the exec (or the child's end).
    close(exec_pipe[1]);
    char byte;
    while (read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(exec_pipe[0]);
  }
  if (started) started(pid);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Usage u;
  u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  u.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u.max_rss_kb = ru.ru_maxrss;
  u.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return u;
}

// CPU seconds (user + system) in a /proc stat file: /proc/PID/stat for a whole process,
// /proc/PID/task/TID/stat for one of its threads.
inline double stat_cpu_seconds(const std::string& stat_path) {
  std::ifstream f(stat_path);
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

// CPU seconds a running process has used so far (all its threads).
inline double process_cpu_seconds(pid_t pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// A field of /proc/PID/status in kB (e.g. "VmHWM", the resident-set high-water), or -1.
inline long proc_status_kb(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The process's name as the kernel keeps it (15 characters: "WebKitWebProces"), or empty.
inline std::string proc_comm(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string c;
  std::getline(f, c);
  return c;
}

// The proportional set size of a process in kB (its private pages plus its share of the pages
// it shares, so that the sum over processes counts every page once), or -1.
inline long pss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return -1;
}

// `root` and every process below it, at any depth (WebKit starts its helpers through others).
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat;
    std::getline(f, stat);
    const auto close = stat.rfind(')');
    char state = 0;
    int ppid = -1;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    parent[std::atoi(name.c_str())] = ppid;
  }
  std::vector<pid_t> out;
  if (parent.contains(root)) out.push_back(root);
  for (const auto& [pid, ppid] : parent) {
    bool below = false;
    for (pid_t p = ppid; p > 1 && !below; p = parent.contains(p) ? parent[p] : -1) below = p == root;
    if (below) out.push_back(pid);
  }
  return out;
}

// CPU time and memory of a whole program: `root` and every process below it, sampled on a thread
// of its own every `every` from construction until stop(). CPU counts from the first sample (a
// process that appears later, from its start) to each process's last sample, so one that ends
// in between keeps what it used. Memory is the largest sum of PSS over the tree in one sample.
class TreeMeter {
 public:
  struct Part {
    long pss_kb = 0;     // at the sample with the largest sum
    double cpu_s = 0;
    int processes = 0;   // seen with this name
  };

  explicit TreeMeter(pid_t root, std::chrono::milliseconds every = std::chrono::milliseconds(200))
      : root_(root), every_(every) {
    sample();
    thread_ = std::thread([this] {
      std::unique_lock lock(wake_mutex_);
      while (!wake_.wait_for(lock, every_, [this] { return stopping_; })) {
        lock.unlock();
        sample();
        lock.lock();
      }
    });
  }
  ~TreeMeter() { stop(); }
  TreeMeter(const TreeMeter&) = delete;
  TreeMeter& operator=(const TreeMeter&) = delete;

  // Takes a last sample and ends the thread.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(wake_mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    sample();
  }
  double cpu_s() const {
    std::lock_guard lock(mutex_);
    double sum = 0;
    for (const auto& [pid, p] : procs_) sum += p.last_cpu - p.first_cpu;
    return sum;
  }
  long peak_pss_kb() const {
    std::lock_guard lock(mutex_);
    return peak_kb_;
  }
  // By process name (tavrino, WebKitWebProces, WebKitNetworkP, ...).
  std::map<std::string, Part> parts() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, Part> out;
    for (const auto& [pid, p] : procs_) {
      Part& part = out[p.name];
      part.cpu_s += p.last_cpu - p.first_cpu;
      part.processes += 1;
    }
    for (const auto& [name, kb] : peak_by_name_) out[name].pss_kb = kb;
    return out;
  }

 private:
  struct Proc {
    std::string name;
    double first_cpu = 0, last_cpu = 0;
  };
  void sample() {
    long sum = 0;
    std::map<std::string, long> by_name;
    std::lock_guard lock(mutex_);
    for (pid_t pid : process_tree(root_)) {
      const long kb = pss_kb(pid);
      if (kb < 0) continue;  // gone, or a zombie
      const double cpu = process_cpu_seconds(pid);
      auto [it, fresh] = procs_.try_emplace(pid, Proc{proc_comm(pid), cpu, cpu});
      // A process new since the first sample has used all its CPU time since then.
      if (fresh && started_) it->second.first_cpu = 0;
      it->second.last_cpu = cpu;
      sum += kb;
      by_name[it->second.name] += kb;
    }
    if (!procs_.empty()) started_ = true;
    if (sum > peak_kb_) {
      peak_kb_ = sum;
      peak_by_name_ = std::move(by_name);
    }
  }

  const pid_t root_;
  const std::chrono::milliseconds every_;
  mutable std::mutex mutex_;
  std::map<pid_t, Proc> procs_;
  bool started_ = false;
  long peak_kb_ = 0;
  std::map<std::string, long> peak_by_name_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The last value of `key` in an ffmpeg `-progress` file (key=value lines), or -1.
inline long progress_value(const std::string& file, const std::string& key) {
  std::ifstream f(file);
  std::string line;
  long value = -1;
  while (std::getline(f, line))
    if (line.rfind(key + "=", 0) == 0) {
      try {
        value = std::stol(line.substr(key.size() + 1));
      } catch (...) {
      }
    }
  return value;
}

// The video stream's duration in seconds as a player sees it, or -1.
inline double video_duration(const std::string& file) {
  auto probe = tavrino::test::probe_media(file);
  if (!probe) return -1;
  auto v = tavrino::test::find_stream(*probe, "video");
  if (v.is_object() && v.contains("duration")) return std::stod(v["duration"].get<std::string>());
  if (probe->contains("format") && (*probe)["format"].contains("duration"))
    return std::stod((*probe)["format"]["duration"].get<std::string>());
  return -1;
}

// The x264 preset our writer opens with at this pixel rate (its speed steps only go faster).
inline std::string opening_preset(long width, long height, long fps) {
  return width * height * fps <= 1920L * 1080 * 30 ? "veryfast" : "superfast";
}

inline long video_frames(const std::string& file) {
  auto probe = tavrino::test::probe_media(file);
  if (!probe) return -1;
  auto v = tavrino::test::find_stream(*probe, "video");
  if (!v.is_object() || !v.contains("nb_read_frames")) return -1;
  return std::stol(v["nb_read_frames"].get<std::string>());
}

// A home of its own for one run of the real binary: settings that record the full screen at
// `fps` with the system sound into `out`, no countdown, and the environment that finds them
// (on top of `base`: the display and the sound server).
// `minimize_to_tray`: whether the main window hides while recording.
inline std::map<std::string, std::string> recording_home(const std::filesystem::path& home,
                                                          const std::filesystem::path& out, int fps,
                                                          std::map<std::string, std::string> base,
                                                          bool minimize_to_tray = true) {
  std::filesystem::create_directories(home / "cfg" / "Tavrino");
  std::filesystem::create_directories(home / "run");
  tavrino::test::write_text_file(home / "cfg" / "Tavrino" / "config.json",
                                 "{\"countdown_seconds\":0,\"fps\":" + std::to_string(fps) + ",\"output_dir\":\"" +
                                     out.string() +
                                     "\",\"open_editor_after_stop\":false,\"minimize_to_tray_on_record\":" +
                                     (minimize_to_tray ? "true" : "false") + ","
                                     "\"audio_device\":\"\",\"record_system_audio\":true}");
  base["HOME"] = home.string();
  base["XDG_CONFIG_HOME"] = (home / "cfg").string();
  base["XDG_RUNTIME_DIR"] = (home / "run").string();
  base["TAVRINO_TRACE"] = "1";
  base["NO_AT_BRIDGE"] = "1";
  return base;
}

}  // namespace tavrino::bench
