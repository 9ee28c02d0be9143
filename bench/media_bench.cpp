// The media listener serving a large recording, against `python3 -m http.server` serving the
// same file in the same run. A sparse file (default 4 GiB, made with ftruncate, so it costs no
// disk) is fetched whole by two clients at once; reported for each server: the peak resident
// memory of its process (VmHWM) against its idle size, the transfer time, and the time of a HEAD
// request. Then, for the listener only, how long shutting it down takes while two whole-file GETs
// are running. Both servers run in their own process; the clients are threads of this one.
//
//   media_bench [size_gib=4] [clients=2]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media_listener/media_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A field of /proc/PID/status in kB, -1 when missing.
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Child mode: the listener in a process of its own. Prints its base address, then waits for one
// line on stdin: on "stop" it destroys the listener and prints how long that took.
int serve_child() {
  auto started = tavrino::media_listener::MediaListener::start();
  if (!started) {
    std::fprintf(stderr, "listener: %s\n", started.error().c_str());
    return 1;
  }
  std::unique_ptr<tavrino::media_listener::MediaListener> listener = std::move(*started);
  std::printf("%s\n", listener->base_url().c_str());
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  const auto t = Clock::now();
  listener.reset();
  std::printf("%.3f\n", ms_since(t));
  std::fflush(stdout);
  return 0;
}

class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);  // python's request log
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_) std::fclose(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string read_line() {
    char buf[512];
    if (!std::fgets(buf, sizeof buf, from_)) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  void write_line(const std::string& s) {
    const std::string l = s + "\n";
    if (::write(to_, l.data(), l.size()) < 0) std::perror("write");
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Fetch {
  std::string head;          // status line and headers
  std::uint64_t body = 0;    // body bytes received
  double header_ms = 0;      // until the blank line after the headers
  double total_ms = 0;
};

// One request on a fresh connection; reads the body to the end of the connection
// (the request asks for it to be closed).
Fetch fetch(std::uint16_t port, const std::string& method, const std::string& target) {
  Fetch f;
  const auto t = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0) return f;
  const std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return f;
  }
  std::vector<char> buf(256 * 1024);
  bool in_body = false;
  for (ssize_t r; (r = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (in_body) {
      f.body += static_cast<std::uint64_t>(r);
      continue;
    }
    f.head.append(buf.data(), static_cast<std::size_t>(r));
    if (const auto end = f.head.find("\r\n\r\n"); end != std::string::npos) {
      f.header_ms = ms_since(t);
      f.body = f.head.size() - end - 4;
      f.head.resize(end);
      in_body = true;
      if (method == "HEAD") break;
    }
  }
  ::close(fd);
  f.total_ms = ms_since(t);
  return f;
}

std::string status_line(const Fetch& f) { return f.head.substr(0, f.head.find("\r\n")); }

struct Result {
  long idle_kb = 0;
  long peak_kb = 0;
  double head_first_ms = 0;
  double head_median_ms = 0;
  double transfer_ms = 0;
  bool complete = true;
};

Result measure(const std::string& name, pid_t server, std::uint16_t port, const std::string& target,
               std::uint64_t size, int clients) {
  Result res;
  // Reset the high-water mark so that it shows this run only.
  { std::ofstream("/proc/" + std::to_string(server) + "/clear_refs") << "5"; }
  res.idle_kb = status_kb(server, "VmRSS");
  std::vector<double> heads;
  for (int i = 0; i < 5; ++i) {
    const Fetch h = fetch(port, "HEAD", target);
    if (i == 0) std::printf("  %s HEAD: %s\n", name.c_str(), status_line(h).c_str());
    heads.push_back(h.header_ms);
  }
  res.head_first_ms = heads.front();
  std::sort(heads.begin(), heads.end());
  res.head_median_ms = heads[heads.size() / 2];

  std::vector<Fetch> got(static_cast<std::size_t>(clients));
  const auto t = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = fetch(port, "GET", target); });
  }
  res.transfer_ms = ms_since(t);
  res.peak_kb = status_kb(server, "VmHWM");
  for (const Fetch& f : got) {
    if (f.body != size) res.complete = false;
    std::printf("  %s GET: %s, %llu body bytes\n", name.c_str(), status_line(f).c_str(),
                static_cast<unsigned long long>(f.body));
  }
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") return serve_child();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const double gib = argc > 1 ? std::atof(argv[1]) : 4.0;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 2;
  const auto size = static_cast<std::uint64_t>(gib * 1024 * 1024 * 1024);

  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (fs::path(tmp && *tmp ? tmp : "/tmp") / "media-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path file = dir / "recording.mp4";
  {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
    ::close(fd);
  }
  {
    // Into the page cache first, so that neither server pays for the first read of the file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
  std::printf("sparse file of %llu bytes, %d clients each fetching it whole\n",
              static_cast<unsigned long long>(size), clients);

  std::optional<Result> ours, peer;
  {
    Child child({"/proc/self/exe", "--serve"});
    const std::string base = child.read_line();  // http://127.0.0.1:PORT/TOKEN/
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(17, base.find('/', 17) - 17)));
    const std::string target = base.substr(base.find('/', 17)) + "media?path=" + tavrino::media_listener::percent_encode(file.string());
    ours = measure("listener", child.pid(), port, target, size, clients);
  }
  {
    const std::uint16_t port = free_port();
    Child child({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", dir.string()});
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    for (int fd; (fd = connect_to(port)) < 0 && Clock::now() < give_up;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const int fd = connect_to(port); fd >= 0) {
      ::close(fd);
      peer = measure("python3 http.server", child.pid(), port, "/recording.mp4", size, clients);
    } else {
      std::printf("  python3 -m http.server did not start; no peer\n");
    }
  }
  double stop_ms = -1;
  {
    Child child({"/proc/self/exe", "--serve"});
    const std::string base = child.read_line();
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(17, base.find('/', 17) - 17)));
    const std::string target = base.substr(base.find('/', 17)) + "media?path=" + tavrino::media_listener::percent_encode(file.string());
    std::vector<Fetch> got(static_cast<std::size_t>(clients));
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = fetch(port, "GET", target); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // transfers under way
    child.write_line("stop");
    stop_ms = std::stod(child.read_line());
    threads.clear();
    std::uint64_t received = 0;
    for (const Fetch& f : got) received += f.body;
    std::printf("  listener shut down during the GETs after %llu of %llu body bytes\n",
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(size * clients));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("\n%-22s %10s %10s %12s %12s %12s %9s\n", "server", "idle RSS", "peak RSS", "HEAD first", "HEAD median",
              "2 GETs", "complete");
  for (const auto& [name, r] : {std::pair{"listener", ours}, std::pair{"python3 http.server", peer}}) {
    if (!r) continue;
    std::printf("%-22s %7.1f MB %7.1f MB %9.2f ms %9.2f ms %10.0f ms %9s\n", name, r->idle_kb / 1024.0,
                r->peak_kb / 1024.0, r->head_first_ms, r->head_median_ms, r->transfer_ms, r->complete ? "yes" : "NO");
  }
  if (ours && peer)
    std::printf("peak RSS listener / python: %.2f; 2 GETs time listener / python: %.2f\n",
                static_cast<double>(ours->peak_kb) / static_cast<double>(peer->peak_kb),
                ours->transfer_ms / peer->transfer_ms);
  std::printf("listener shutdown during %d running whole-file GETs: %.2f ms\n", clients, stop_ms);
  return ours && ours->complete ? 0 : 1;
}
