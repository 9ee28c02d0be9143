// Peak memory of the editor's trim against its length: a 1-minute and a 30-minute 1080p30 trim
// (our run_editor_job) beside `ffmpeg -ss … -i … -t …` re-encoding the same range with the
// settings our writer opens with, in one run. A trim that writes as it goes needs as much memory
// for half an hour as for a minute; the goal is ours(long) / ours(short) <= 1.2.
//
// The sources are made with ffmpeg: a minute of testsrc2 with a tone at a low bitrate, and the
// long one that minute looped (-stream_loop, -c copy). Each side runs in a child process of its
// own (ours: this program again with --job), so that peak RSS (ru_maxrss) and CPU come from
// wait4 for that side alone.
//
//   trim_memory_bench [short_minutes=1] [long_minutes=30]
//   trim_memory_bench --job SOURCE START END     (one trim, as the child runs it)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "editor_engine/editor_jobs.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using tavrino::bench::run_and_measure;
using tavrino::bench::Usage;

int run_trim(const fs::path& source, double start, double end) {
  using namespace tavrino::editor;
  JobRequest req;
  req.kind = JobKind::trim;
  req.source = source;
  req.start = start;
  req.end = end;
  std::atomic<bool> stop{false};
  const JobOutcome out = run_editor_job(req, [](int) {}, stop);
  if (out.status != JobStatus::done) {
    std::fprintf(stderr, "trim failed: %s\n", out.error.c_str());
    return 1;
  }
  std::error_code ec;
  fs::remove(out.output, ec);
  return 0;
}

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Usage u = run_and_measure(argv, {});
  if (u.exit_code != 0) std::fprintf(stderr, "ffmpeg failed (%d)\n", u.exit_code);
  return u.exit_code == 0;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

struct Row {
  Usage ours, peer;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--job") return run_trim(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  const int short_min = std::max(1, argc > 1 ? std::atoi(argv[1]) : 1);
  const int long_min = std::max(short_min + 1, argc > 2 ? std::atoi(argv[2]) : 30);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  tavrino::test::TempDir dir;
  const fs::path minute = dir.path() / "minute.mp4";
  std::printf("making the sources (1080p30 testsrc2 with a tone, %d and %d minutes)...\n", short_min, long_min);
  std::fflush(stdout);
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
               "1M", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", minute.string()}))
    return 1;
  std::vector<std::pair<int, fs::path>> sources;
  for (const int minutes : {short_min, long_min}) {
    const fs::path p = dir.path() / ("src_" + std::to_string(minutes) + "min.mp4");
    if (!ffmpeg({"-stream_loop", std::to_string(minutes - 1), "-i", minute.string(), "-c", "copy", p.string()}))
      return 1;
    sources.emplace_back(minutes, p);
  }

  std::printf("%-8s %-7s %10s %8s %8s %8s\n", "length", "side", "peak_MB", "cpu_s", "wall_s", "exit");
  std::vector<Row> rows;
  for (const auto& [minutes, src] : sources) {
    // From 1 s in to the end: a seek, then the whole rest.
    const double start = 1, end = minutes * 60.0;
    Row row;
    row.ours = run_and_measure({self, "--job", src.string(), num(start), num(end)}, {});
    const fs::path out = dir.path() / "peer.mp4";
    row.peer = run_and_measure({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", num(start), "-i", src.string(), "-t",
                                num(end - start), "-c:v", "libx264", "-preset", "veryfast", "-x264-params",
                                "rc-lookahead=5:sync-lookahead=0", "-profile:v", "main", "-bf", "0", "-g", "30",
                                "-b:v", "6M", "-maxrate", "6M", "-bufsize", "12M", "-c:a", "aac", "-b:a", "192k",
                                out.string()},
                               {});
    std::error_code ec;
    fs::remove(out, ec);
    for (const auto& [side, u] : {std::pair{"ours", row.ours}, std::pair{"ffmpeg", row.peer}})
      std::printf("%-8s %-7s %10.1f %8.1f %8.1f %8d\n", (std::to_string(minutes) + "min").c_str(), side,
                  u.max_rss_kb / 1024.0, u.cpu_s, u.wall_s, u.exit_code);
    std::fflush(stdout);
    rows.push_back(row);
  }
  const auto ratio = [](long a, long b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
  const double ours = ratio(rows[1].ours.max_rss_kb, rows[0].ours.max_rss_kb);
  const double peer = ratio(rows[1].peer.max_rss_kb, rows[0].peer.max_rss_kb);
  std::printf("peak memory %dmin / %dmin: ours %.2f, ffmpeg %.2f (goal: ours <= 1.2)\n", long_min, short_min, ours, peer);
  std::printf("peak memory ours / ffmpeg: %dmin %.2f, %dmin %.2f\n", short_min,
              ratio(rows[0].ours.max_rss_kb, rows[0].peer.max_rss_kb), long_min,
              ratio(rows[1].ours.max_rss_kb, rows[1].peer.max_rss_kb));
  const bool ran = rows[0].ours.exit_code == 0 && rows[1].ours.exit_code == 0;
  return ran ? 0 : 1;
}
