// The main thread's work for one state push: scan the recording library (a folder of 250
// recordings, each with a sidecar, plus the recent files), build the snapshot and write the
// `hydrate` call. There is no outside program doing the same job, so the peer is the floor of
// the file work: a plain std::filesystem::directory_iterator + stat loop over the same folder.
// Beside it, the push that answers a setting change (no library): its size and its work.
//
//   ./build/bench/snapshot_bench [calls_per_repetition=200] [repetitions=7]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "main/snapshot.hpp"
#include "support/scoped_env.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tavrino;

namespace {

volatile std::size_t g_sink = 0;  // keeps the work from being optimised away

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double ms_per_call(int calls, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
  env.set("HOME", dir.path().string());
  const fs::path videos = dir.path() / "Videos";
  fs::create_directories(videos);
  config::AppConfig cfg;
  cfg.output_dir = videos.string();
  for (int i = 0; i < 250; ++i) {
    const fs::path p = videos / ("Tavrino_20250101_" + std::to_string(100000 + i) + ".mp4");
    test::write_text_file(p, std::string(1024, 'v'));
    test::write_text_file(p.string() + ".events.json", "{}");
    if (i % 32 == 0) cfg.recent_files.push_back(p.string());  // the folder wins: listed once
  }
  cfg.teleprompter_text = std::string(4000, 't');  // a script of a few pages in the settings

  app::SnapshotInputs in;
  in.lang = "en";
  in.theme = "light";
  in.monitors = {{0, "DP-1", 0, 0, 2560, 1440, true}, {1, "HDMI-1", 2560, 0, 1920, 1080, false}};
  for (int i = 0; i < 20; ++i) in.windows.push_back({0x1000000u + i, "Window " + std::to_string(i), 1280, 720});
  in.mics = {"Built-in Microphone", "USB Headset Mic"};
  in.maker_base_url = "https://www.marlowbrick.com";

  auto ours = [&] {
    in.library = app::scan_library(cfg.output_dir, cfg.recent_files);
    g_sink = g_sink + app::hydrate_call(app::build_snapshot(cfg, in)).size();
  };
  app::SnapshotInputs settings_in = in;  // what a setting's answer carries: all but the library
  auto settings_push = [&] { g_sink = g_sink + app::hydrate_call(app::build_snapshot(cfg, settings_in)).size(); };
  auto scan_only = [&] { g_sink = g_sink + app::scan_library(cfg.output_dir, cfg.recent_files).size(); };
  auto build_only = [&] { g_sink = g_sink + app::hydrate_call(app::build_snapshot(cfg, in)).size(); };
  auto floor = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(cfg.output_dir, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) n += static_cast<std::size_t>(st.st_size);
    }
    g_sink = g_sink + n;
  };

  ours();
  const std::size_t full_bytes = app::hydrate_call(app::build_snapshot(cfg, in)).size();
  const std::size_t settings_bytes = app::hydrate_call(app::build_snapshot(cfg, settings_in)).size();
  std::printf("library entries: %zu, hydrate call: %zu bytes\n", in.library ? in.library->size() : 0, full_bytes);
  std::printf("after a setting change (no library): %zu bytes (%.1f%% of the full push)\n", settings_bytes,
              100.0 * static_cast<double>(settings_bytes) / static_cast<double>(full_bytes));
  for (int i = 0; i < 20; ++i) ours(), floor();  // warm the caches

  std::vector<double> t_ours, t_scan, t_build, t_settings, t_floor;
  for (int r = 0; r < reps; ++r) {
    t_ours.push_back(ms_per_call(calls, ours));
    t_scan.push_back(ms_per_call(calls, scan_only));
    t_build.push_back(ms_per_call(calls, build_only));
    t_settings.push_back(ms_per_call(calls, settings_push));
    t_floor.push_back(ms_per_call(calls, floor));
  }
  const double o = median(t_ours), s = median(t_scan), b = median(t_build), st = median(t_settings),
               f = median(t_floor);
  std::printf("push_state work (scan + build + serialize): %.3f ms per call (goal < 5 ms)\n", o);
  std::printf("  scan_library alone:                      %.3f ms\n", s);
  std::printf("  build_snapshot + hydrate_call alone:     %.3f ms\n", b);
  std::printf("setting change's push (build + serialize): %.3f ms per call (%.2f of a full push)\n", st, st / o);
  std::printf("peer: directory_iterator + stat (250 + 250 sidecars): %.3f ms per call\n", f);
  std::printf("ratio ours / peer: %.2f, scan / peer: %.2f\n", o / f, s / f);
  return o < 5.0 ? 0 : 1;
}
