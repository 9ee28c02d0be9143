// The teleprompter's timed scroll in the real program: frames drawn per second and the pixels per
// second the script moves, measured inside the canvas page with its own clock over WebKit's remote
// inspector. Side by side in one run: a 1 MB script and a short one (about 8 kB), both at the
// default 42 px/s in the default 640 × 240 window. The rate must hold for both; the frames may
// drop with the length, the pace may not.
//
//   ./build/bench/teleprompter_bench [seconds=8]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/desktop_session.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrino;

namespace {

constexpr const char* k_canvas_url = "tavrino-tpcanv://localhost/";

struct Run {
  double fps = 0, px_per_s = 0, slowest_ms = 0;
  long chars = 0;
  bool ok = false;
};

std::string script_of(std::size_t bytes) {
  const std::string line = "Good morning everyone. Today we look at the new release, what changed and why.\n";
  std::string s;
  while (s.size() < bytes) s += line;
  return s;
}

Run run_program(test::XvfbSession& x, test::PulseSession& pulse, std::size_t bytes, int seconds) {
  Run run;
  test::TempDir home;
  fs::create_directories(home.path() / "cfg" / "Tavrino");
  fs::create_directories(home.path() / "run");
  const std::string text = script_of(bytes);
  run.chars = static_cast<long>(text.size());
  nlohmann::json cfg = {{"language", "en"},
                        {"countdown_seconds", 0},
                        {"teleprompter_enabled", true},
                        {"teleprompter_text", text},
                        {"teleprompter_speed", 42},
                        {"teleprompter_sync_mode", "timed"},
                        {"teleprompter_auto_start", false}};
  test::write_text_file(home.path() / "cfg" / "Tavrino" / "config.json", cfg.dump());

  const int port = test::free_tcp_port();
  std::map<std::string, std::string> env = pulse.env();
  for (auto& [k, v] : x.env()) env[k] = v;
  env["HOME"] = home.path().string();
  env["XDG_CONFIG_HOME"] = (home.path() / "cfg").string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
  env["NO_AT_BRIDGE"] = "1";
  env["TAVRINO_TRACE"] = "1";  // "teleprompter shown"
  env["TAVRINO_TEST_COUNTRY_URL"] = "https://127.0.0.1:9/";  // no lookup leaves the machine
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tavrino-bench-bus";
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  const fs::path log = home.path() / "tavrino.log";
  test::ChildProcess app({TAVRINO_BINARY}, env, log);
  if (!test::wait_until(
          [&] { return test::read_text_file(log).value_or("").find("teleprompter shown") != std::string::npos; }, 60s)) {
    std::fprintf(stderr, "the teleprompter never showed:\n%s\n", test::read_text_file(log).value_or("").c_str());
    return run;
  }
  // Laid out (the whole script measured), then scrolling for `seconds` of the page's own clock.
  const std::string setup = R"JS({
const T = window.__tpCanvasTest, B = window.__bench = {done: false};
const start = () => {
  if (!(T.maxScroll > 0)) { requestAnimationFrame(start); return; }
  window.__tpCanvas.hydrate({scrolling: true});
  const y0 = T.scrollY, t0 = performance.now(); let n = 0, last = t0, slowest = 0;
  const frame = (now) => {
    n++; slowest = Math.max(slowest, now - last); last = now;
    const el = performance.now() - t0;
    if (el < )JS" + std::to_string(seconds * 1000) +
                            R"JS() { requestAnimationFrame(frame); return; }
    Object.assign(B, {done: true, fps: n / el * 1000, pxs: (T.scrollY - y0) / el * 1000, slowest});
  };
  requestAnimationFrame(frame);
};
start();
'ok' })JS";
  auto out = test::run_in_page(port, home.path(), setup,
                               "window.__bench && window.__bench.done ? JSON.stringify(window.__bench) : ''",
                               std::chrono::seconds(120 + seconds), k_canvas_url);
  if (!out) return run;
  const auto j = nlohmann::json::parse(*out);
  run.fps = j["fps"].get<double>();
  run.px_per_s = j["pxs"].get<double>();
  run.slowest_ms = j["slowest"].get<double>();
  run.ok = true;
  app.terminate();
  return run;
}

void print_run(const char* title, const Run& r) {
  std::printf("%-14s %8ld chars  %6.1f frames/s  %6.1f px/s  slowest frame %6.0f ms\n", title, r.chars, r.fps,
              r.px_per_s, r.slowest_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  test::PulseSession pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "no sound server: %s\n", pulse.log().c_str());
    return 2;
  }
  test::XvfbSession x{{.width = 1280, .height = 720}};
  const Run big = run_program(x, pulse, 1'000'000, seconds);
  const Run small = run_program(x, pulse, 8'000, seconds);
  if (!big.ok || !small.ok) return 2;
  std::printf("timed scroll at 42 px/s for %d s of the page's clock\n", seconds);
  print_run("1 MB script", big);
  print_run("short script", small);
  std::printf("ratio 1 MB / short: frames %.2f, pace %.2f\n", big.fps / small.fps, big.px_per_s / small.px_per_s);
  // A frame longer than the page's cap (0.5 s) loses pace; allow 5 % for the first frames.
  return big.px_per_s >= 0.95 * 42 ? 0 : 1;
}
