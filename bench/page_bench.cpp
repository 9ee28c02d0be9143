// One state push as the user waits for it, in the real program: the page posts `refresh_library`
// through window.ipc, the host rescans the folder and builds the snapshot, evaluates `hydrate`,
// and the page renders it (layout included). Measured inside the page with performance.now(),
// driven over WebKit's remote inspector; nothing in the program is changed for it. The Library
// tab shows while it runs, so every round trip rebuilds and lays out the whole list.
//
// Side by side in one run: the output folder with 200 recordings (the most a snapshot carries)
// and the same program with an empty folder, whose round trip is the floor of the channel and
// the rest of the snapshot.
//
//   ./build/bench/page_bench [round_trips=200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/page_script.hpp"
#include "support/pulse_session.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavrino;

namespace {

struct Stats {
  double median = 0, p95 = 0, max = 0, mean = 0;
};

Stats stats_of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * 0.95))];
  s.max = v.back();
  for (double d : v) s.mean += d / static_cast<double>(v.size());
  return s;
}

// Wraps the page's hydrate to time it (and the layout it causes), then posts refresh_library
// `warmup + rounds` times, each once the previous answer has rendered.
std::string bench_setup(int warmup, int rounds) {
  return R"JS({
const T = window.__tavrino, orig = T.hydrate;
const B = window.__bench = {trips: [], hydrate: [], layout: [], bytes: 0, rows: 0, pending: null, left: )JS" +
         std::to_string(warmup + rounds) + R"JS(, warmup: )JS" + std::to_string(warmup) + R"JS(, done: false};
// performance.now() is coarsened to 1 ms here, so the page's own share is also timed over many
// calls in a row: the last snapshot's text parsed, hydrated, rendered and laid out again.
const replay = () => {
  const text = JSON.stringify(B.last), n = 50;
  B.bytes = text.length;
  const t0 = performance.now();
  for (let i = 0; i < n; i++) { orig.call(T, JSON.parse(text)); void document.body.offsetHeight; }
  B.replay = (performance.now() - t0) / n;
};
const post = () => { B.pending = performance.now(); window.ipc.postMessage('{"action":"refresh_library"}'); };
T.hydrate = function (s) {
  const t0 = performance.now();
  const r = orig.apply(this, arguments);
  const t1 = performance.now();
  void document.body.offsetHeight;  // style and layout of what render changed
  const t2 = performance.now();
  if (B.pending !== null) {
    if (B.warmup > 0) B.warmup--;
    else { B.trips.push(t2 - B.pending); B.hydrate.push(t1 - t0); B.layout.push(t2 - t1); }
    B.pending = null;
    B.rows = document.querySelectorAll('.lib-row').length;
    B.last = s;
    if (--B.left > 0) setTimeout(post, 0); else { replay(); B.done = true; }
  }
  return r;
};
post();
'ok' })JS";
}

const char* k_bench_poll =
    "window.__bench.done ? JSON.stringify({trips: __bench.trips, hydrate: __bench.hydrate, layout: __bench.layout, "
    "rows: __bench.rows, replay: __bench.replay, bytes: __bench.bytes}) : ''";

struct Run {
  Stats trip, hydrate, layout;
  double replay = 0;
  long bytes = 0;
  int rows = 0;
  bool ok = false;
};

Run run_program(test::XvfbSession& x, test::PulseSession& pulse, int recordings, int rounds) {
  Run run;
  test::TempDir home;
  const fs::path out = home.path() / "out";
  fs::create_directories(out);
  fs::create_directories(home.path() / "cfg" / "Tavrino");
  fs::create_directories(home.path() / "run");
  // The library lists by name and metadata only: small files with recording names, distinct
  // times, every fourth with its sidecar (the Zoom pill).
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < recordings; ++i) {
    const fs::path p = out / ("Tavrino_20250101_" + std::to_string(100000 + i) + ".mp4");
    test::write_text_file(p, std::string(1024 + i, 'v'));
    fs::last_write_time(p, now - std::chrono::minutes(i));
    if (i % 4 == 0) test::write_text_file(p.string() + ".events.json", "{}");
  }
  nlohmann::json cfg = {{"output_dir", out.string()}, {"language", "en"}, {"countdown_seconds", 0}};
  test::write_text_file(home.path() / "cfg" / "Tavrino" / "config.json", cfg.dump());

  const int port = test::free_tcp_port();
  std::map<std::string, std::string> env = pulse.env();
  for (auto& [k, v] : x.env()) env[k] = v;
  env["HOME"] = home.path().string();
  env["XDG_CONFIG_HOME"] = (home.path() / "cfg").string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
  env["NO_AT_BRIDGE"] = "1";
  env["TAVRINO_TRACE"] = "1";  // "command ready": the page has loaded and can be driven
  env["TAVRINO_TEST_COUNTRY_URL"] = "https://127.0.0.1:9/";  // no lookup leaves the machine
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tavrino-bench-bus";
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  const fs::path log = home.path() / "tavrino.log";
  test::ChildProcess app({TAVRINO_BINARY}, env, log);
  if (!test::wait_until([&] { return test::read_text_file(log).value_or("").find("command ready") != std::string::npos; },
                        60s)) {
    std::fprintf(stderr, "the page never loaded:\n%s\n", test::read_text_file(log).value_or("").c_str());
    return run;
  }

  // Settled first: the Library tab showing every row and the microphones read, so that no
  // unasked-for snapshot lands in the middle of a round trip.
  const std::string settled =
      "{ const b = document.querySelector('#tab-library'); if (b) b.click(); 'ok' }";
  const std::string ready = "{ const m = document.querySelectorAll('#mic-select option').length;"
                            " const r = document.querySelectorAll('.lib-row').length;"
                            " !document.querySelector('#pane-library').hidden && m >= 4 && r === " +
                            std::to_string(recordings) + " ? 'ready' : '' }";
  if (!test::run_in_page(port, home.path(), settled, ready, 60s)) {
    std::fprintf(stderr, "the page never settled:\n%s\n",
                 test::read_text_file(log).value_or("").c_str());
    return run;
  }
  auto text = test::run_in_page(port, home.path(), bench_setup(10, rounds), k_bench_poll, 180s);
  if (!text) return run;
  const auto j = nlohmann::json::parse(*text);
  run.trip = stats_of(j["trips"].get<std::vector<double>>());
  run.hydrate = stats_of(j["hydrate"].get<std::vector<double>>());
  run.layout = stats_of(j["layout"].get<std::vector<double>>());
  run.rows = j["rows"].get<int>();
  run.replay = j["replay"].get<double>();
  run.bytes = j["bytes"].get<long>();
  run.ok = true;
  app.terminate();
  return run;
}

void print(const char* what, const Stats& s) {
  std::printf("  %-36s median %6.2f  p95 %6.2f  max %6.2f  mean %6.2f ms\n", what, s.median, s.p95, s.max, s.mean);
}

void print_run(const char* title, const Run& r) {
  std::printf("%s (%d rows shown, snapshot %ld bytes):\n", title, r.rows, r.bytes);
  print("post -> snapshot -> render + layout", r.trip);
  print("hydrate + render (script)", r.hydrate);
  print("layout after render", r.layout);
  std::printf("  %-36s %6.2f ms per call (mean of 50 in a row)\n", "replay: parse + hydrate + layout", r.replay);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  test::PulseSession pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "no sound server: %s\n", pulse.log().c_str());
    return 2;
  }
  test::XvfbSession x{{.width = 1280, .height = 720}};

  const Run full = run_program(x, pulse, 200, rounds);
  const Run empty = run_program(x, pulse, 0, rounds);
  if (!full.ok || !empty.ok) return 2;

  std::printf("%d round trips each, after 10 to warm up\n", rounds);
  print_run("200 recordings", full);
  print_run("empty folder", empty);
  std::printf("ratio 200 / empty (median round trip): %.2f\n", full.trip.median / empty.trip.median);
  std::printf("goal: round trip under 16 ms (p95 %.2f ms)\n", full.trip.p95);
  return full.trip.p95 < 16.0 ? 0 : 1;
}
