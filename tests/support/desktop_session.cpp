#include "support/desktop_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrino::test {

namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::optional<std::filesystem::path> log) {
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string log_path = log ? log->string() : "/dev/null";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its own group, so that helpers it starts are stopped with it
    int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvpe(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool ChildProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

void ChildProcess::terminate() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  if (!wait_exit(std::chrono::milliseconds(3000))) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::milliseconds(3000));
  }
  ::kill(-pid_, SIGKILL);  // anything left in its group
}

ChildProcess::~ChildProcess() { terminate(); }

XvfbSession::XvfbSession(Options options) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // -displayfd lets the server pick a free display number and tell us.
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
  server_pid_ = pid;
  // Windows may vanish while a test walks the tree; such errors are not the test's failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  dpy_ = XOpenDisplay(display_.c_str());
  if (!dpy_) throw std::runtime_error("cannot open " + display_);
  if (!options.xresources.empty()) {
    std::string path = "/tmp/tavrino-xres-" + std::to_string(::getpid()) + number;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(options.xresources.c_str(), f);
    std::fclose(f);
    run({"xrdb", "-merge", path});
    std::remove(path.c_str());
  }
  if (options.window_manager) {
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, env());
    // Ready once it owns the window manager selection of screen 0.
    Atom sel = XInternAtom(dpy_, "WM_S0", False);
    wait_until([&] { return XGetSelectionOwner(dpy_, sel) != None; }, std::chrono::seconds(10));
  }
}

XvfbSession::~XvfbSession() { stop_server(); }

void XvfbSession::stop_server() {
  if (dpy_) XCloseDisplay(dpy_);
  dpy_ = nullptr;
  wm_.reset();
  if (server_pid_ > 0) {
    ::kill(server_pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(server_pid_, nullptr, WNOHANG) == server_pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (i == 99) {
        ::kill(server_pid_, SIGKILL);
        ::waitpid(server_pid_, nullptr, 0);
      }
    }
    server_pid_ = -1;
  }
}

int XvfbSession::run(const std::vector<std::string>& argv) {
  ChildProcess p(argv, env());
  auto st = p.wait_exit(std::chrono::seconds(30));
  return st ? *st : -1;
}

std::vector<std::uint64_t> XvfbSession::find_windows(const std::string& cls) {
  std::vector<std::uint64_t> out;
  std::function<void(Window, int)> walk = [&](Window parent, int depth) {
    Window r = 0, p = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, parent, &r, &p, &kids, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
      XClassHint hint{};
      if (XGetClassHint(dpy_, kids[i], &hint)) {
        if (hint.res_class && cls == hint.res_class) out.push_back(kids[i]);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      if (depth > 0) walk(kids[i], depth - 1);
    }
    if (kids) XFree(kids);
  };
  walk(DefaultRootWindow(dpy_), 1);
  return out;
}

std::vector<std::uint64_t> XvfbSession::viewable_windows(const std::string& cls) {
  std::vector<std::uint64_t> out;
  for (auto w : find_windows(cls)) {
    auto g = geometry(w);
    if (g && g->viewable) out.push_back(w);
  }
  return out;
}

std::optional<WindowGeometry> XvfbSession::geometry(std::uint64_t window) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy_, window, &a)) return std::nullopt;
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
  return WindowGeometry{x, y, a.width, a.height, a.map_state == IsViewable};
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavrino::test
