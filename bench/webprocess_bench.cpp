// What the main page costs while recording: the real program on a private Xvfb recording the
// full screen with its main window showing, and the CPU of WebKit's web processes (the
// WebKitWebProcess descendants of the program, from /proc/PID/stat) over a fixed window once the
// recording runs, beside the program's own CPU.
//
// Side by side in one run: the program as built (steady live dot) and the same program built with
// the main page from when the dot pulsed (an infinite CSS animation; tavrino_pulse_page, see
// bench/CMakeLists.txt). Diagnostic rows run the current program with its page's tick changed
// over WebKit's remote inspector, or with GL compositing off, to show where the rest goes. Sides
// run in turn, each repetition all of them, so a machine getting busier weighs on all. Each run
// also measures the same window idle (main window up, not recording) before it starts.
//
//   webprocess_bench [seconds=10] [repetitions=2]
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "support/desktop_session.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrino;

namespace {

// The kernel keeps 15 characters of a process's name.
constexpr const char* k_web_process_comm = "WebKitWebProces";

std::string comm_of(pid_t pid) {
  std::string c = test::read_text_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

pid_t parent_of(pid_t pid) {
  const std::string stat = test::read_text_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int ppid = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

// The web processes anywhere below `root` (WebKit may start them through a sandbox helper).
std::vector<pid_t> web_processes(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = std::atoi(name.c_str());
    parent[pid] = parent_of(pid);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    bool below = false;
    for (pid_t p = ppid; p > 1 && !below; p = parent.contains(p) ? parent[p] : -1) below = p == root;
    if (below && comm_of(pid) == k_web_process_comm) out.push_back(pid);
  }
  return out;
}

struct Sample {
  std::chrono::steady_clock::time_point at;
  double app = 0;
  std::map<pid_t, double> web;
};

Sample sample(pid_t app) {
  Sample s;
  s.at = std::chrono::steady_clock::now();
  s.app = bench::process_cpu_seconds(app);
  for (pid_t w : web_processes(app)) s.web[w] = bench::process_cpu_seconds(w);
  return s;
}

struct Result {
  double web_pct = 0, app_pct = 0, window_s = 0;
  double idle_web_pct = 0, idle_app_pct = 0;  // the same window before the recording
  std::vector<double> web_each_second;        // web processes' CPU % in each second of the window
  std::vector<double> idle_each_second;
  std::map<pid_t, double> web_each_pct;
  std::string animation;  // the live dot's running animation as the page computes it
  long frames = 0;
  bool ok = false;
};

// The live dot once the page shows the recording, and whether the page is visible to WebKit.
const char* k_dot_poll =
    "{ const d = document.getElementById('live-dot');"
    "  d && d.classList.contains('live') ? JSON.stringify({animation: getComputedStyle(d).animationName,"
    "  visibility: document.visibilityState}) : '' }";

// Percent of a core each side used between two samples.
struct Use {
  double web = 0, app = 0;
  std::map<pid_t, double> web_each;
};
Use use_between(const Sample& a, const Sample& b) {
  Use u;
  const double s = std::chrono::duration<double>(b.at - a.at).count();
  u.app = (b.app - a.app) / s * 100;
  for (const auto& [pid, cpu] : b.web) {
    const auto was = a.web.find(pid);
    const double pct = (cpu - (was == a.web.end() ? 0.0 : was->second)) / s * 100;
    u.web_each[pid] = pct;
    u.web += pct;
  }
  return u;
}

// Samples at the start of the measuring window and after each of its seconds.
std::vector<Sample> window_samples(pid_t app, int seconds) {
  std::vector<Sample> out{sample(app)};
  for (int i = 1; i <= seconds; ++i) {
    std::this_thread::sleep_until(out.front().at + std::chrono::seconds(i));
    out.push_back(sample(app));
  }
  return out;
}

// One side: a program and, for the diagnostic rows, a script run in its page before measuring.
struct Side {
  std::string title, binary, page_setup;
  std::map<std::string, std::string> env{};
};

Result run(test::XvfbSession& x, test::PulseSession& pulse, const fs::path& dir, const Side& side,
           const std::string& name, int seconds) {
  Result r;
  const fs::path home = dir / ("home_" + name);
  const fs::path out = dir / ("out_" + name);
  auto env = pulse.env();
  for (auto& [k, v] : x.env()) env[k] = v;
  env = bench::recording_home(home, out, 30, std::move(env));
  // The main window stays up while recording: its page is what is measured.
  test::write_text_file(home / "cfg" / "Tavrino" / "config.json",
                        nlohmann::json{{"countdown_seconds", 0},
                                       {"fps", 30},
                                       {"output_dir", out.string()},
                                       {"language", "en"},
                                       {"open_editor_after_stop", false},
                                       {"minimize_to_tray_on_record", false},
                                       {"audio_device", ""},
                                       {"record_system_audio", true}}
                            .dump());
  const int port = test::free_tcp_port();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["TAVRINO_TEST_COUNTRY_URL"] = "https://127.0.0.1:9/";  // no lookup leaves the machine
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tavrino-bench-bus";
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  for (const auto& [k, v] : side.env) env[k] = v;
  const fs::path log = home / "tavrino.log";
  test::ChildProcess app({side.binary}, env, log);
  auto log_text = [&] { return test::read_text_file(log).value_or(""); };
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s: %s\n%s\n", name.c_str(), what, log_text().c_str());
    return r;
  };
  if (!test::wait_until([&] { return log_text().find("command ready") != std::string::npos; }, 60s))
    return fail("the page never loaded");
  const bool shown = test::wait_until(
      [&] {
        for (auto w : x.find_windows("TavrinoMainWindowClass"))
          if (auto g = x.geometry(w); g && g->viewable) return true;
        return false;
      },
      20s);
  if (!shown) return fail("the main window never showed");

  // Idle first, once the page has its device lists (the last answer the start-up waits for).
  const std::string settled =
      "document.querySelectorAll('#mic-select option').length >= 4 && document.visibilityState === 'visible'"
      " ? 'ready' : ''";
  if (!test::run_in_page(port, home, side.page_setup.empty() ? "'ok'" : side.page_setup, settled, 60s))
    return fail("the page never settled");
  {
    const auto idle = window_samples(app.pid(), seconds);
    // From its second second: the first still holds the end of the page's start-up.
    const Use u = use_between(idle[std::min<std::size_t>(1, idle.size() - 2)], idle.back());
    r.idle_web_pct = u.web;
    r.idle_app_pct = u.app;
    for (std::size_t i = 1; i < idle.size(); ++i) r.idle_each_second.push_back(use_between(idle[i - 1], idle[i]).web);
  }

  if (x.run({"xdotool", "key", "ctrl+shift+F9"}) != 0) return fail("xdotool failed");
  if (!test::wait_until([&] { return log_text().find("tavrino: recording ") != std::string::npos; }, 20s))
    return fail("the recording never started");
  auto dot = test::run_in_page(port, home, "'ok'", k_dot_poll, 30s);
  if (!dot) return fail("the page never showed the recording");
  const auto state = nlohmann::json::parse(*dot);
  r.animation = state["animation"].get<std::string>();
  if (state["visibility"].get<std::string>() != "visible") return fail("the page is not visible to WebKit");

  const auto rec = window_samples(app.pid(), seconds);
  if (rec.front().web.empty()) return fail("no web process below the program");
  r.window_s = std::chrono::duration<double>(rec.back().at - rec.front().at).count();
  const Use u = use_between(rec.front(), rec.back());
  r.web_pct = u.web;
  r.app_pct = u.app;
  r.web_each_pct = u.web_each;
  for (std::size_t i = 1; i < rec.size(); ++i) r.web_each_second.push_back(use_between(rec[i - 1], rec[i]).web);

  if (x.run({"xdotool", "key", "ctrl+shift+F9"}) != 0) return fail("xdotool failed");
  if (!test::wait_until([&] { return log_text().find("tavrino: status Saved: ") != std::string::npos; }, 60s))
    return fail("the recording was never saved");
  const std::string text = log_text();
  const auto at = text.find("tavrino: recording ") + std::string("tavrino: recording ").size();
  r.frames = bench::video_frames(text.substr(at, text.find('\n', at) - at));
  app.terminate();
  r.ok = r.frames > 0;
  if (!r.ok) return fail("the recording has no frames");
  return r;
}

void print_row(const char* page, const Result& r) {
  std::string each;
  for (const auto& [pid, pct] : r.web_each_pct) each += " " + std::to_string(pid) + ":" + std::to_string(pct).substr(0, 5);
  std::printf("  %-27s %10.2f %12.2f %8ld  %-8s %9.2f %12.2f  %zu:%s\n", page, r.web_pct, r.app_pct, r.frames,
              r.animation.c_str(), r.idle_web_pct, r.idle_app_pct, r.web_each_pct.size(), each.c_str());
  auto series = [](const std::vector<double>& v) {
    std::string out;
    for (double pct : v) out += " " + std::to_string(pct).substr(0, 4);
    return out;
  };
  std::printf("  %-27s web cpu %% each second, recording:%s\n", "", series(r.web_each_second).c_str());
  std::printf("  %-27s                          idle:%s\n", "", series(r.idle_each_second).c_str());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

// The host calls the page's tick four times a second while recording, each a whole render().
// Three diagnostic rows on the current program tell that share apart: ticks dropped in the page
// (the host still evaluates the call), ticks rendered only when what they carry changes (the timer
// shows whole seconds), and ticks that only rewrite the timer's text once a second (also with the
// timer in a compositing layer of its own). Another runs
// the page unchanged with WebKit's accelerated compositing off, to tell painting from the rest.
const char* k_ticks_dropped = "{ window.__tavrino.tick = function () {}; 'ok' }";
const char* k_ticks_on_change =
    "{ const T = window.__tavrino, orig = T.tick; let last = '';"
    "  T.tick = function (sec, paused, countdown) { const key = sec + '|' + paused + '|' + countdown;"
    "    if (key === last) return; last = key; return orig.apply(this, arguments); }; 'ok' }";
const char* k_ticks_timer_only =
    "{ const timer = document.getElementById('timer'); let last = -1;"
    "  window.__tavrino.tick = function (sec) { if (sec === last) return; last = sec;"
    "    timer.textContent = String(Math.floor(sec / 60)).padStart(2, '0') + ':' + String(sec % 60).padStart(2, '0'); };"
    "  'ok' }";
// The same with the timer in a layer of its own, so that its change repaints that layer alone.
const std::string k_ticks_timer_layer =
    std::string("{ document.getElementById('timer').style.willChange = 'transform'; ") + (k_ticks_timer_only + 1);

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const std::string peer = TAVRINO_PULSE_PAGE_BINARY;
  if (peer.empty() || !fs::exists(peer)) {
    std::fprintf(stderr, "no peer binary with the old page (built from git; see bench/CMakeLists.txt)\n");
    return 2;
  }
  test::PulseSession pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "no sound server: %s\n", pulse.log().c_str());
    return 2;
  }
  test::XvfbSession x{{.width = 1920, .height = 1080}};
  test::TempDir dir;

  const std::vector<Side> sides{
      {"current (steady dot)", TAVRINO_BINARY, ""},
      {"old (pulsing dot)", peer, ""},
      {"current, ticks dropped", TAVRINO_BINARY, k_ticks_dropped},
      {"current, tick on change", TAVRINO_BINARY, k_ticks_on_change},
      {"current, tick = timer text", TAVRINO_BINARY, k_ticks_timer_only},
      {"current, timer text+layer", TAVRINO_BINARY, k_ticks_timer_layer},
      // WebKit composites through GL by default; on a machine without a GPU that is llvmpipe.
      {"current, no GL compositing", TAVRINO_BINARY, "", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
  };
  std::vector<std::vector<Result>> results(sides.size());
  for (int i = 0; i < repetitions; ++i)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      results[k].push_back(run(x, pulse, dir.path(), sides[k], "side" + std::to_string(k) + "_" + std::to_string(i),
                               seconds));
      if (!results[k].back().ok) return 2;
    }
  // The peer only means something while its dot really pulses.
  for (const auto& r : results[1])
    if (r.animation == "none") {
      std::fprintf(stderr, "the old page's live dot runs no animation\n");
      return 2;
    }

  std::printf("1920x1080@30, full screen with the system sound, main window showing; %d s windows: recording "
              "(after its start), idle (before it; * from its second second); %% of one core\n",
              seconds);
  std::printf("  %-27s %10s %12s %8s  %-8s %9s %12s  %s\n", "page", "web cpu %", "tavrino cpu %", "frames", "dot anim",
              "idle web %*", "idle tav. %*", "web processes (pid:cpu %)");
  for (int i = 0; i < repetitions; ++i)
    for (std::size_t k = 0; k < sides.size(); ++k) print_row(sides[k].title.c_str(), results[k][i]);
  auto med = [](const std::vector<Result>& v, double Result::*field) {
    std::vector<double> x;
    for (const auto& r : v) x.push_back(r.*field);
    return median(x);
  };
  std::printf("medians over %d repetition(s):\n  %-27s %10s %12s\n", repetitions, "page", "web cpu %", "tavrino cpu %");
  for (std::size_t k = 0; k < sides.size(); ++k)
    std::printf("  %-27s %10.2f %12.2f\n", sides[k].title.c_str(), med(results[k], &Result::web_pct),
                med(results[k], &Result::app_pct));
  const double web_now = med(results[0], &Result::web_pct), web_old = med(results[1], &Result::web_pct);
  std::printf("ratio web cpu old / current: %.1f\n", web_now > 0 ? web_old / web_now : 0.0);
  std::printf("goal: the page under 1%% of a core while recording (current %.2f%%): %s\n", web_now,
              web_now < 1.0 ? "met" : "not met");
  return web_now < 1.0 ? 0 : 1;
}
