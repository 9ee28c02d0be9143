#pragma once
// Real desktop pieces for integration tests: a private Xvfb (optionally with a window manager
// and X resources), child processes with their own environment, and window lookups over Xlib.
// Everything started is stopped by its owner's destructor.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tavrino::test {

// A child process; killed (TERM, then KILL) and reaped by the destructor unless it has ended.
class ChildProcess {
 public:
  // argv[0] is looked up on PATH; `env` is added to (and overrides) the test's environment;
  // standard output and error go to `log` when given, else to /dev/null.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::optional<std::filesystem::path> log = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once ended within the time-out (-signal when killed by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

class XvfbSession {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool window_manager = false;    // openbox
    std::string xresources{};       // merged with xrdb before anything else starts
  };
  explicit XvfbSession(Options options);
  XvfbSession() : XvfbSession(Options{}) {}
  ~XvfbSession();

  const std::string& display_name() const { return display_; }
  Display* display() const { return dpy_; }
  std::map<std::string, std::string> env() const { return {{"DISPLAY", display_}}; }

  // Ends the server now, as a crashed or closed X session would (the destructor does it too).
  void stop_server();

  // Runs a command on this display to completion; its exit status.
  int run(const std::vector<std::string>& argv);

  // Top-level windows (searched two levels deep) whose WM_CLASS class is `cls`.
  std::vector<std::uint64_t> find_windows(const std::string& cls);
  std::vector<std::uint64_t> viewable_windows(const std::string& cls);
  std::optional<WindowGeometry> geometry(std::uint64_t window);  // outer rectangle, root coords

 private:
  std::string display_;
  pid_t server_pid_ = -1;
  std::unique_ptr<ChildProcess> wm_;
  Display* dpy_ = nullptr;
};

// Polls `condition` every 50 ms until it holds or the time-out passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace tavrino::test
