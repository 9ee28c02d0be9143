// The editor's three jobs beside the ffmpeg command doing the same work on the same source, in
// one run: a trim of the middle half, a 2x zoom over the whole clip and a 10-second GIF at 720
// wide. The source is made once, by the recorder's own MP4 writer from synthetic screen-like
// frames (desktop, windows with text being typed and scrolled, a photo, a terminal, a window
// dragged, the cursor moving and clicking) with a tone as its sound, plus the event sidecar
// written from a recorder::EventLog holding the clicks and the cursor samples.
//
// Each side runs in a child process of its own (ours: this program re-executed with --job,
// calling run_editor_job), so that CPU time (user + system) and peak memory come from wait4 for
// that side alone. Reports CPU, wall time, peak RSS and output size for each, and the ratios
// ours / ffmpeg.
//
//   editor_bench [seconds=60] [repetitions=1]
//   editor_bench --job trim|zoom|gif SOURCE START END RESULT_FILE   (one job, as the children run it)
//   editor_bench --make-source PATH SECONDS                          (the source and its sidecar)
//   editor_bench --stages SOURCE SECONDS                             (our steps one by one)
#include <sched.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "editor_engine/editor_jobs.hpp"
#include "editor_engine/editor_rules.hpp"
#include "editor_engine/gif_rules.hpp"
#include "editor_engine/gif_writer.hpp"
#include "editor_engine/neuquant.hpp"
#include "editor_engine/resize.hpp"
#include "editor_engine/video_source.hpp"
#include "editor_engine/zoom_rules.hpp"
#include "bench_util.hpp"
#include "color/nv12.hpp"
#include "recorder/event_log.hpp"
#include "recorder/mp4_writer.hpp"
#include "recorder/session_rules.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using tavrino::bench::run_and_measure;
using tavrino::bench::Usage;

constexpr int W = 1920, H = 1080, FPS = 30;

// ---------------------------------------------------------------------------------------------
// A synthetic screen, a pure function of time, so that every frame can be drawn on its own.

std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
std::uint32_t hash2(std::uint32_t a, std::uint32_t b) { return hash32(a * 0x9e3779b9U ^ hash32(b)); }

struct Rgb {
  int r, g, b;
};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 4) {}
  int width() const { return w_; }
  int height() const { return h_; }
  std::uint8_t* data() { return px_.data(); }
  const std::vector<std::uint8_t>& bytes() const { return px_; }
  std::uint8_t* at(int x, int y) { return px_.data() + (static_cast<std::size_t>(y) * w_ + x) * 4; }

  void put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::uint8_t* p = at(x, y);
    p[0] = static_cast<std::uint8_t>(c.b);
    p[1] = static_cast<std::uint8_t>(c.g);
    p[2] = static_cast<std::uint8_t>(c.r);
    p[3] = 255;
  }
  // Coverage a in 0..1 of colour c over what is there (anti-aliased text edges).
  void blend(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::uint8_t* p = at(x, y);
    p[0] = static_cast<std::uint8_t>(c.b * a + p[0] * (1 - a));
    p[1] = static_cast<std::uint8_t>(c.g * a + p[1] * (1 - a));
    p[2] = static_cast<std::uint8_t>(c.r * a + p[2] * (1 - a));
  }
  void fill(int x0, int y0, int w, int h, Rgb c) {
    const int x1 = std::min(x0 + w, w_), y1 = std::min(y0 + h, h_);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x0 >= x1) return;
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* p = at(x0, y);
      for (int x = x0; x < x1; ++x, p += 4) {
        p[0] = static_cast<std::uint8_t>(c.b);
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.r);
        p[3] = 255;
      }
    }
  }
  // Copies `src` with its top-left corner at (x0, y0), clipped to this canvas.
  void blit(const Canvas& src, int x0, int y0) {
    const int sx = std::max(0, -x0), sy = std::max(0, -y0);
    const int dx = std::max(0, x0), dy = std::max(0, y0);
    const int w = std::min(src.w_ - sx, w_ - dx), h = std::min(src.h_ - sy, h_ - dy);
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y)
      std::copy_n(src.px_.data() + (static_cast<std::size_t>(sy + y) * src.w_ + sx) * 4, static_cast<std::size_t>(w) * 4,
                  at(dx, dy + y));
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

// 64 glyphs of 6 x 10 cells, each cell ink (1), edge (0.4) or empty: text-like strokes with
// anti-aliased edges, so the screen has the many near-colours real text gives.
class Font {
 public:
  static constexpr int gw = 6, gh = 10, advance = 7;
  Font() {
    for (std::uint32_t g = 0; g < glyphs_.size(); ++g) {
      auto& cells = glyphs_[g];
      cells.fill(0);
      const int top = (hash2(g, 1) % 3 == 0) ? 0 : 3;  // ascenders on some glyphs
      for (int x = 0; x < 5; ++x)
        for (int y = top; y < 9; ++y)
          if ((hash2(g, static_cast<std::uint32_t>(x * 16 + y)) % 100) < (x == 0 || x == 4 ? 45u : 30u))
            cells[static_cast<std::size_t>(y * gw + x)] = 1;
      for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
          auto& c = cells[static_cast<std::size_t>(y * gw + x)];
          if (c != 0) continue;
          const bool left = x > 0 && cells[static_cast<std::size_t>(y * gw + x - 1)] == 1;
          const bool up = y > 0 && cells[static_cast<std::size_t>((y - 1) * gw + x)] == 1;
          if (left || up) c = 2;
        }
    }
  }
  void draw(Canvas& c, int x, int y, std::uint32_t glyph, Rgb ink) const {
    const auto& cells = glyphs_[glyph % glyphs_.size()];
    for (int gy = 0; gy < gh; ++gy)
      for (int gx = 0; gx < gw; ++gx) {
        const auto v = cells[static_cast<std::size_t>(gy * gw + gx)];
        if (v) c.blend(x + gx, y + gy, ink, v == 1 ? 1.0f : 0.4f);
      }
  }

 private:
  std::array<std::array<std::uint8_t, gw * gh>, 64> glyphs_{};
};

// A line of text `line` of a document `doc`: words of 2..9 glyphs, `length` glyphs long.
int line_length(std::uint32_t doc, std::uint32_t line, int max) {
  const std::uint32_t h = hash2(doc, line);
  if (h % 7 == 0) return 0;  // blank lines
  return static_cast<int>(h % static_cast<std::uint32_t>(max - 10)) + 10;
}
void draw_line(Canvas& c, const Font& f, int x, int y, std::uint32_t doc, std::uint32_t line, int glyphs,
               const std::vector<Rgb>& inks) {
  int col = 0, word = 0;
  while (col < glyphs) {
    const int len = static_cast<int>(hash2(doc * 31 + line, static_cast<std::uint32_t>(word)) % 8) + 2;
    const Rgb ink = inks[hash2(line, static_cast<std::uint32_t>(word) + 99) % inks.size()];
    for (int i = 0; i < len && col < glyphs; ++i, ++col)
      f.draw(c, x + col * Font::advance, y, hash2(static_cast<std::uint32_t>(col), line * 7 + doc), ink);
    ++col;  // space
    ++word;
  }
}

// Where the cursor is and what it clicks. Clicks (ms, x, y, button); the cursor rests on each
// click from 500 ms before to 400 ms after it and glides between rests; the third click grabs the
// photo window's title bar and drags it.
struct Click {
  double t_ms;
  int x, y;
  const char* button;
};
constexpr std::array<Click, 8> k_clicks{{
    {3000, 420, 260, "left"},
    {9000, 1650, 300, "left"},
    {20000, 1300, 175, "left"},  // drag starts
    {27500, 36, 44, "left"},     // near the top-left corner
    {28300, 60, 120, "left"},    // close enough to merge with the one before
    {36000, 500, 800, "right"},
    {46000, 1880, 1050, "left"},  // near the bottom-right corner
    {55000, 960, 540, "left"},
}};
constexpr double k_drag_start = 20400, k_drag_end = 24000;
constexpr int k_drag_dx = -360, k_drag_dy = 260;

struct Key {
  double t;
  double x, y;
};
std::vector<Key> cursor_keys() {
  std::vector<Key> k{{0, 960, 540}};
  for (std::size_t i = 0; i < k_clicks.size(); ++i) {
    const Click& c = k_clicks[i];
    const double arrive = c.t_ms - 500;
    if (arrive - k.back().t > 3000)  // wander on the way
      k.push_back({(k.back().t + arrive) / 2, 200.0 + hash2(static_cast<std::uint32_t>(i), 5) % 1500,
                   150.0 + hash2(static_cast<std::uint32_t>(i), 6) % 800});
    k.push_back({arrive, double(c.x), double(c.y)});
    k.push_back({c.t_ms + 400, double(c.x), double(c.y)});
    if (c.t_ms == 20000) k.push_back({k_drag_end, double(c.x + k_drag_dx), double(c.y + k_drag_dy)});
  }
  return k;
}

std::pair<double, double> cursor_at(const std::vector<Key>& keys, double t) {
  if (t <= keys.front().t) return {keys.front().x, keys.front().y};
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (t < keys[i].t) {
      const Key &a = keys[i - 1], &b = keys[i];
      double p = (t - a.t) / (b.t - a.t);
      p = p * p * (3 - 2 * p);
      return {a.x + (b.x - a.x) * p, a.y + (b.y - a.y) * p};
    }
  return {keys.back().x, keys.back().y};
}

class Screen {
 public:
  Screen() : desktop_(W, H), photo_(720, 400), keys_(cursor_keys()) {
    // Wallpaper: a soft two-tone gradient with waves and a little dither.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double wave = std::sin(x * 0.004 + y * 0.002) * 18 + std::sin(y * 0.009) * 10;
        const int d = static_cast<int>(hash2(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) % 3) - 1;
        desktop_.put(x, y, {std::clamp(30 + y / 30 + static_cast<int>(wave) + d, 0, 255),
                            std::clamp(50 + y / 20 + static_cast<int>(wave / 2) + d, 0, 255),
                            std::clamp(110 + y / 15 - static_cast<int>(wave) + d, 0, 255)});
      }
    // A photo: smooth colour fields with grain.
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 720; ++x) {
        const int n = static_cast<int>(hash2(static_cast<std::uint32_t>(x) + 7777, static_cast<std::uint32_t>(y)) % 13) - 6;
        const double u = x / 720.0, v = y / 400.0;
        photo_.put(x, y, {std::clamp(static_cast<int>(120 + 100 * std::sin(u * 5 + v * 2)) + n, 0, 255),
                          std::clamp(static_cast<int>(110 + 90 * std::sin(v * 7 - u * 3)) + n, 0, 255),
                          std::clamp(static_cast<int>(90 + 80 * std::cos(u * 9 * v + 1)) + n, 0, 255)});
      }
  }

  std::pair<double, double> cursor(double t_ms) const { return cursor_at(keys_, t_ms); }

  void draw(Canvas& c, double t_ms) const {
    c.blit(desktop_, 0, 0);
    panel(c, t_ms);
    photo_window(c, t_ms);
    editor_window(c, t_ms);
    terminal_window(c, t_ms);
    const auto [cx, cy] = cursor(t_ms);
    arrow(c, static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)));
  }

 private:
  void frame(Canvas& c, int x, int y, int w, int h, Rgb title, Rgb body) const {
    c.fill(x - 1, y - 1, w + 2, h + 2, {60, 60, 60});
    c.fill(x, y, w, 28, title);
    c.fill(x, y + 28, w, h - 28, body);
    for (int i = 0; i < 3; ++i) c.fill(x + w - 22 - i * 22, y + 8, 12, 12, {200 - i * 40, 90 + i * 30, 80});
    draw_line(c, font_, x + 12, y + 9, 1, static_cast<std::uint32_t>(w), 18, {{240, 240, 240}});
  }

  void panel(Canvas& c, double t_ms) const {
    c.fill(0, 0, W, 30, {36, 38, 44});
    draw_line(c, font_, 12, 10, 2, 0, 40, {{220, 220, 220}});
    // The clock: seconds tick.
    const auto s = static_cast<std::uint32_t>(t_ms / 1000);
    for (std::uint32_t i = 0; i < 8; ++i)
      font_.draw(c, W - 80 + static_cast<int>(i) * Font::advance, 10, hash2(s / (i < 6 ? 60u : 1u), i), {230, 230, 230});
  }

  void photo_window(Canvas& c, double t_ms) const {
    double p = std::clamp((t_ms - k_drag_start) / (k_drag_end - k_drag_start), 0.0, 1.0);
    p = p * p * (3 - 2 * p);
    const int x = 1060 + static_cast<int>(std::lround(k_drag_dx * p)), y = 160 + static_cast<int>(std::lround(k_drag_dy * p));
    frame(c, x, y, 760, 520, {70, 110, 180}, {250, 250, 250});
    c.blit(photo_, x + 20, y + 40);
    for (std::uint32_t l = 0; l < 5; ++l) draw_line(c, font_, x + 20, y + 450 + static_cast<int>(l) * 14, 3, l, 90, {{40, 40, 40}});
  }

  // A code editor: 30 lines of text, new text typed at 12 glyphs a second from 1 s on, and two
  // smooth scrolls of ten lines.
  void editor_window(Canvas& c, double t_ms) const {
    const int x = 120, y = 90, w = 900, h = 640;
    frame(c, x, y, w, h, {50, 50, 60}, {252, 252, 248});
    c.fill(x, y + 28, 44, h - 28, {236, 236, 232});  // gutter
    const std::vector<Rgb> inks{{30, 30, 30}, {0, 90, 170}, {160, 40, 120}, {20, 130, 60}, {180, 90, 0}};
    const double scroll_px = (std::clamp((t_ms - 30000) / 1000, 0.0, 1.0) + std::clamp((t_ms - 40000) / 1000, 0.0, 1.0)) * 140;
    const int first = static_cast<int>(scroll_px) / 14, shift = static_cast<int>(scroll_px) % 14;
    const int typed = std::max(0, static_cast<int>((t_ms - 1000) * 12 / 1000));
    const int line_glyphs = 110;
    const int typed_lines = typed / line_glyphs;
    for (int row = 0; row < 44; ++row) {
      const int line = first + row;
      const int ly = y + 34 + row * 14 - shift;
      if (ly + 12 > y + h) break;
      if (ly < y + 30) continue;
      int glyphs = 0;
      if (line < 30) glyphs = line_length(4, static_cast<std::uint32_t>(line), line_glyphs);
      else if (line - 30 < typed_lines) glyphs = line_glyphs;
      else if (line - 30 == typed_lines) glyphs = typed % line_glyphs;
      draw_line(c, font_, x + 8, ly, 5, static_cast<std::uint32_t>(line), 4, {{140, 140, 140}});  // line number
      draw_line(c, font_, x + 52, ly, 4, static_cast<std::uint32_t>(line), glyphs, inks);
      if (line - 30 == typed_lines && static_cast<int>(t_ms / 500) % 2 == 0)  // caret
        c.fill(x + 52 + glyphs * Font::advance, ly - 1, 2, 12, {20, 20, 20});
    }
  }

  // A terminal printing four lines a second from 35 s to 45 s, scrolling once full.
  void terminal_window(Canvas& c, double t_ms) const {
    const int x = 200, y = 760, w = 700, h = 290;
    frame(c, x, y, w, h, {40, 40, 40}, {18, 20, 24});
    const int printed = 3 + static_cast<int>(std::clamp((t_ms - 35000) / 250, 0.0, 40.0));
    const int rows = (h - 36) / 14;
    const int first = std::max(0, printed - rows);
    const std::vector<Rgb> inks{{200, 200, 200}, {120, 220, 120}, {230, 200, 90}};
    for (int l = first; l < printed; ++l)
      draw_line(c, font_, x + 10, y + 36 + (l - first) * 14, 6, static_cast<std::uint32_t>(l), line_length(6, static_cast<std::uint32_t>(l), 95), inks);
  }

  void arrow(Canvas& c, int x, int y) const {
    for (int r = 0; r < 19; ++r) {
      const int span = std::min(r, 11);
      for (int i = 0; i <= span; ++i) c.put(x + i, y + r, (i == 0 || i == span || r == 18) ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
    }
  }

  Font font_;
  Canvas desktop_, photo_;
  std::vector<Key> keys_;
};

// The source: `seconds` of the screen at 1920 x 1080 @ 30 through the recorder's writer at the
// bitrate a balanced recording gets, with a tone as its sound, and the sidecar from an EventLog
// fed the cursor every 33 ms (as the recorder's sampler) and the clicks.
std::expected<void, std::string> make_source(const fs::path& path, int seconds) {
  using namespace tavrino;
  const std::uint32_t bitrate = recorder::recording_bitrate(config::Quality::balanced, W, H, FPS);
  auto writer = recorder::open_writer(path, W, H, FPS, bitrate, true);
  if (!writer) return std::unexpected("writer: " + writer.error());
  const auto timing = recorder::frame_timing(FPS);
  const auto t0 = recorder::EventLog::Clock::now();
  recorder::EventLog log(t0);
  auto at = [&](double ms) { return t0 + std::chrono::microseconds(std::llround(ms * 1000)); };
  Screen screen;
  Canvas canvas(W, H);
  std::vector<std::uint8_t> nv12;
  std::vector<std::int16_t> pcm(timing.audio_frames * 2);
  std::size_t next_click = 0;
  std::uint64_t audio_at = 0;
  const int frames = seconds * FPS;
  for (int i = 0; i < frames; ++i) {
    const double t_ms = i * 1000.0 / FPS;
    while (next_click < k_clicks.size() && k_clicks[next_click].t_ms <= t_ms) {
      const Click& c = k_clicks[next_click++];
      log.add_click(c.button, c.x, c.y, at(c.t_ms));
    }
    const auto [cx, cy] = screen.cursor(t_ms);
    log.add_cursor_sample(static_cast<std::int32_t>(std::lround(cx)), static_cast<std::int32_t>(std::lround(cy)), at(t_ms));
    screen.draw(canvas, t_ms);
    if (!color::bgra_to_nv12(canvas.data(), canvas.bytes().size(), W, H, nv12)) return std::unexpected("nv12");
    if (auto r = recorder::write_video(**writer, nv12.data(), nv12.size(), i * timing.duration_100ns, timing.duration_100ns); !r)
      return std::unexpected("write_video: " + r.error());
    // A 440 Hz tone that swells and fades every two seconds, with a little noise.
    for (std::uint32_t s = 0; s < timing.audio_frames; ++s, ++audio_at) {
      const double t = static_cast<double>(audio_at) / 48000.0;
      const double v = std::sin(2 * M_PI * 440 * t) * (0.3 + 0.2 * std::sin(M_PI * t)) +
                       (static_cast<double>(hash32(static_cast<std::uint32_t>(audio_at)) % 2001) - 1000) / 40000.0;
      pcm[s * 2] = pcm[s * 2 + 1] = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 30000);
    }
    if (auto r = recorder::write_audio(**writer, pcm.data(), pcm.size()); !r) return std::unexpected("write_audio: " + r.error());
  }
  if (auto r = recorder::finalize(std::move(*writer)); !r) return std::unexpected("finalize: " + r.error());
  auto contents = log.take(at(seconds * 1000.0));
  recorder::StoredEvents stored{static_cast<std::uint64_t>(seconds) * 1000, W, H, 0, 0, std::move(contents.clicks),
                                std::move(contents.cursor_samples)};
  if (!recorder::write_events_file(recorder::events_path_for(path), stored)) return std::unexpected("sidecar");
  return {};
}

// ---------------------------------------------------------------------------------------------
// Child mode: one job through run_editor_job; the output's path goes to `result`.

int run_job(const std::string& kind, const fs::path& source, double start, double end, const fs::path& result) {
  using namespace tavrino::editor;
  JobRequest req;
  req.kind = kind == "trim" ? JobKind::trim : kind == "zoom" ? JobKind::auto_zoom : JobKind::export_gif;
  req.source = source;
  req.start = start;
  req.end = end;
  req.zoom_scale = 2;
  req.draw_clicks = true;
  std::atomic<bool> stop{false};
  int last = -1;
  const JobOutcome out = run_editor_job(req, [&](int p) { last = p; }, stop);
  if (out.status != decltype(out.status)::done) {
    std::fprintf(stderr, "%s failed: %s\n", kind.c_str(), out.error.c_str());
    return 1;
  }
  std::ofstream(result) << out.output.string();
  return last == 100 ? 0 : 3;
}


// ---------------------------------------------------------------------------------------------
// Child mode: where our time goes. The jobs' steps one by one through the same components, over
// the first `range_s` seconds of the source (GIF steps: every third frame, as the job takes them
// from a 30 fps source). Single-threaded steps are timed call by call; the decoder and x264 run
// threads of their own, so their CPU comes from the process's usage around whole passes.

double process_cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

class Stopwatch {
 public:
  template <class F>
  auto time(F&& f) {
    const auto t = std::chrono::steady_clock::now();
    auto r = f();
    total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    ++calls_;
    return r;
  }
  double total() const { return total_; }
  double per_call_ms() const { return calls_ ? total_ * 1000 / calls_ : 0; }

 private:
  double total_ = 0;
  long calls_ = 0;
};

// libswscale's bilinear scaler between packed BGRA images, as a reference for the resizer (it
// crops on whole pixels only).
class SwsBgra {
 public:
  SwsBgra(int sw, int sh, int dw, int dh)
      : ctx_(sws_getContext(sw, sh, AV_PIX_FMT_BGRA, dw, dh, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr)),
        sh_(sh), dw_(dw) {}
  ~SwsBgra() { sws_freeContext(ctx_); }
  SwsBgra(const SwsBgra&) = delete;
  SwsBgra& operator=(const SwsBgra&) = delete;
  bool run(const std::uint8_t* src, int src_stride, std::uint8_t* dst) const {
    const std::uint8_t* const in[1] = {src};
    const int in_stride[1] = {src_stride};
    std::uint8_t* const out[1] = {dst};
    const int out_stride[1] = {dw_ * 4};
    return ctx_ && sws_scale(ctx_, in, in_stride, 0, sh_, out, out_stride) > 0;
  }

 private:
  SwsContext* ctx_;
  int sh_, dw_;
};

int run_stages(const fs::path& source, double range_s) {
  using namespace tavrino;
  using namespace tavrino::editor;
  const std::int64_t end = static_cast<std::int64_t>(range_s * k_units_per_second);
  auto open = [&] {
    auto s = open_video_source(source);
    if (!s) std::fprintf(stderr, "%s\n", s.error().c_str());
    return s ? std::move(*s) : nullptr;
  };
  std::vector<std::uint8_t> bgra, nv12, zoomed(std::size_t{W} * H * 4);
  auto fail = [](const char* what) {
    std::fprintf(stderr, "stages: %s failed\n", what);
    return 1;
  };

  // Decoding alone.
  long frames = 0;
  double cpu0 = process_cpu_s(), wall0 = 0;
  {
    auto src = open();
    if (!src) return 1;
    Stopwatch sw;
    for (;;) {
      auto r = sw.time([&] { return src->read_video(); });
      if (!r || !*r || (*r)->time > end) break;
      ++frames;
    }
    wall0 = sw.total();
  }
  const double decode_cpu = process_cpu_s() - cpu0;
  if (frames == 0) return fail("decode");

  // Decode, BGRA, click rings, NV12, x264 + MP4 (the trim's steps), with the zoom's crop + resize
  // of a 2x crop timed beside them (its picture is not encoded, so x264 sees the trim's frames).
  Stopwatch bgra_sw, nv12_sw, rings_sw, zoom_sw, zoom_stb_sw, zoom_sws_sw, write_sw, direct_sw;
  std::vector<std::uint8_t> direct;
  const fs::path out = source.parent_path() / "stages.mp4";
  const double cpu1 = process_cpu_s();
  {
    auto src = open();
    if (!src) return 1;
    auto writer = recorder::open_writer(out, W, H, FPS, 6'000'000, false);
    if (!writer) return fail("open_writer");
    BgraResizer resizer;
    const std::vector<ClickEvent> clicks{{0, W / 3.0, H / 3.0, "left"}};
    const CropRect crop = crop_for(W, H, 2, Point{W * 0.4, H * 0.6});
    const SwsBgra zoom_sws(static_cast<int>(crop.width), static_cast<int>(crop.height), W, H);
    const std::size_t crop_at = (static_cast<std::size_t>(crop.top) * W + static_cast<std::size_t>(crop.left)) * 4;
    for (;;) {
      auto r = src->read_video();
      if (!r || !*r || (*r)->time > end) break;
      const Sample s = **r;
      if (!direct_sw.time([&] { return src->read_sample_nv12(s, direct).value_or(false); })) return fail("read_sample_nv12");
      if (!bgra_sw.time([&] { return src->read_sample_bytes(s, bgra); })) return fail("read_sample_bytes");
      // A ring of every age from 0 to 450 ms, over and over.
      rings_sw.time([&] {
        paint_click_rings(bgra, W, H, clicks, static_cast<double>(s.time / 10'000 % 450));
        return true;
      });
      if (!zoom_sw.time([&] { return resizer.crop_resize(BgraImage{bgra, W, H}, crop, BgraTarget{zoomed, W, H}).has_value(); }))
        return fail("crop_resize");
      if (!zoom_stb_sw.time([&] {
            return resizer.crop_resize_convolution(BgraImage{bgra, W, H}, crop, BgraTarget{zoomed, W, H}).has_value();
          }))
        return fail("crop_resize_convolution");
      if (!zoom_sws_sw.time([&] { return zoom_sws.run(bgra.data() + crop_at, W * 4, zoomed.data()); }))
        return fail("sws zoom");
      if (!nv12_sw.time([&] { return color::bgra_to_nv12(bgra.data(), bgra.size(), W, H, nv12); })) return fail("nv12");
      if (!write_sw.time([&] { return recorder::write_video(**writer, nv12.data(), nv12.size(), s.time, s.duration).has_value(); }))
        return fail("write_video");
    }
    if (!recorder::finalize(std::move(*writer))) return fail("finalize");
  }
  const double pass_cpu = process_cpu_s() - cpu1;
  // What the pass spent beyond decoding and the timed single-threaded steps: x264's threads
  // and the muxer (write_video's own wall time is only the part x264 does not overlap).
  const double x264_cpu = pass_cpu - decode_cpu - bgra_sw.total() - rings_sw.total() - zoom_sw.total() -
                          zoom_stb_sw.total() - zoom_sws_sw.total() - nv12_sw.total() - direct_sw.total();

  // The GIF's steps on the pictures it keeps.
  const GifSize gs = gif_size(W, H);
  std::vector<std::uint8_t> picture(std::size_t{gs.width} * gs.height * 4), copy;
  Stopwatch gbgra_sw, gresize_sw, gsws_sw, grgba_sw, reduce_sw, learn_sw, map_sw, cached_map_sw, gwrite_sw, grgba_src_sw;
  std::vector<std::uint8_t> rgba_direct;
  const SwsBgra gif_sws(W, H, static_cast<int>(gs.width), static_cast<int>(gs.height));
  std::vector<std::uint8_t> sws_picture(picture.size()), mapped(std::size_t{gs.width} * gs.height);
  long pictures = 0, quantised = 0;
  {
    auto src = open();
    if (!src) return 1;
    auto writer = GifWriter::create((source.parent_path() / "stages.gif").string(), gs.width, gs.height);
    if (!writer) return fail("gif create");
    BgraResizer resizer;
    IndexedPicture indexed;
    for (long i = 0;; ++i) {
      auto r = src->read_video();
      if (!r || !*r || (*r)->time > end) break;
      if (i % 3) continue;
      const Sample s = **r;
      if (!grgba_src_sw.time([&] { return src->read_sample_rgba(s, gs.width, gs.height, rgba_direct).has_value(); }))
        return fail("read_sample_rgba");
      if (!gbgra_sw.time([&] { return src->read_sample_bytes(s, bgra).has_value(); })) return fail("read_sample_bytes");
      if (!gresize_sw.time([&] {
            return resizer.crop_resize(BgraImage{bgra, W, H}, CropRect{0, 0, double(W), double(H)},
                                       BgraTarget{picture, gs.width, gs.height}).has_value();
          }))
        return fail("gif resize");
      if (!gsws_sw.time([&] { return gif_sws.run(bgra.data(), W * 4, sws_picture.data()); })) return fail("sws gif");
      grgba_sw.time([&] {
        bgra_to_opaque_rgba(picture);
        return true;
      });
      reduce_sw.time([&] {
        reduce_colours(picture, std::size_t{gs.width} * gs.height, indexed);
        return true;
      });
      quantised += indexed.quantised;
      // The two halves of a quantised picture's reduction: learning the palette, and mapping
      // every pixel to its nearest entry (one lookup per run of a colour, as the job does).
      if (indexed.quantised) {
        const std::size_t n = std::size_t{gs.width} * gs.height;
        std::optional<NeuQuant> nq;
        learn_sw.time([&] {
          nq.emplace(picture, n, k_gif_sampling_factor);
          return true;
        });
        map_sw.time([&] {
          std::uint32_t last = 0;
          std::uint8_t index = 0;
          const std::uint8_t* p = picture.data();
          for (std::size_t i = 0; i < n; ++i, p += 4) {
            const std::uint32_t c = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
            if (i == 0 || c != last) index = nq->index_of(p[0], p[1], p[2]);
            last = c;
            mapped[i] = index;
          }
          return true;
        });
        cached_map_sw.time([&] {
          nq->map(picture, n, mapped);
          return true;
        });
      }
      if (!gwrite_sw.time([&] { return writer->write_frame(picture, 10).has_value(); }))
        return fail("write_frame");
      ++pictures;
    }
    if (!writer->finish()) return fail("gif finish");
  }
  if (pictures == 0) return fail("gif pictures");

  const double fd = static_cast<double>(frames), pd = static_cast<double>(pictures);
  std::printf("\nour steps (first %.0f s of the source: %ld frames; GIF: %ld pictures of %ux%u, %ld quantised)\n", range_s,
              frames, pictures, gs.width, gs.height, quantised);
  std::printf("  %-58s %9s %9s\n", "step", "cpu_ms", "wall_ms");
  auto row = [](const char* name, double cpu_ms, double wall_ms) { std::printf("  %-58s %9.2f %9.2f\n", name, cpu_ms, wall_ms); };
  row("decode H.264 (libavcodec threads), per frame", decode_cpu * 1000 / fd, wall0 * 1000 / fd);
  row("to BGRA (libswscale), per frame", bgra_sw.per_call_ms(), bgra_sw.per_call_ms());
  row("click rings, per frame", rings_sw.per_call_ms(), rings_sw.per_call_ms());
  row("zoom crop 2x + resize to 1920x1080 (two-tap), per frame", zoom_sw.per_call_ms(), zoom_sw.per_call_ms());
  row("  reference: the same through stb's convolution", zoom_stb_sw.per_call_ms(), zoom_stb_sw.per_call_ms());
  row("  reference: libswscale bilinear, same crop, whole pixels", zoom_sws_sw.per_call_ms(), zoom_sws_sw.per_call_ms());
  row("BGRA to NV12, per frame", nv12_sw.per_call_ms(), nv12_sw.per_call_ms());
  row("  trim instead: NV12 straight from the decoder, per frame", direct_sw.per_call_ms(), direct_sw.per_call_ms());
  row("x264 + MP4 (its threads; wall = the caller's wait)", x264_cpu * 1000 / fd, write_sw.per_call_ms());
  row("GIF: to BGRA, per picture", gbgra_sw.per_call_ms(), gbgra_sw.per_call_ms());
  row("GIF: resize to 720 wide (stb), per picture", gresize_sw.per_call_ms(), gresize_sw.per_call_ms());
  row("  reference: libswscale bilinear, same sizes", gsws_sw.per_call_ms(), gsws_sw.per_call_ms());
  row("GIF: BGRA to opaque RGBA, per picture", grgba_sw.per_call_ms(), grgba_sw.per_call_ms());
  row("GIF job instead: decoder's picture to 720-wide RGBA (libswscale)", grgba_src_sw.per_call_ms(),
      grgba_src_sw.per_call_ms());
  row("GIF: colour reduction (NeuQuant + mapping)", reduce_sw.per_call_ms(), reduce_sw.per_call_ms());
  row("  of which NeuQuant learning, per quantised picture", learn_sw.per_call_ms(), learn_sw.per_call_ms());
  row("  of which nearest-entry mapping, per quantised picture", cached_map_sw.per_call_ms(), cached_map_sw.per_call_ms());
  row("  reference: index_of once per run of a colour", map_sw.per_call_ms(), map_sw.per_call_ms());
  const double lzw = (gwrite_sw.total() - reduce_sw.total()) * 1000 / pd;
  row("GIF: LZW + file (write_frame less the reduction)", lzw, lzw);
  std::fflush(stdout);
  return 0;
}

// ---------------------------------------------------------------------------------------------

struct Result {
  Usage usage;
  std::uintmax_t bytes = 0;
  long frames = -1;
  double duration = -1;
  bool ok = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of each measure over the repetitions; sizes and frame counts from the last.
Result summarise(const std::vector<Result>& runs) {
  Result r = runs.back();
  std::vector<double> cpu, wall, rss;
  for (const auto& x : runs) {
    cpu.push_back(x.usage.cpu_s);
    wall.push_back(x.usage.wall_s);
    rss.push_back(static_cast<double>(x.usage.max_rss_kb));
    r.ok = r.ok && x.ok;
  }
  r.usage.cpu_s = median(cpu);
  r.usage.wall_s = median(wall);
  r.usage.max_rss_kb = static_cast<long>(median(rss));
  return r;
}

Result inspect(const Usage& u, const fs::path& file) {
  Result r;
  r.usage = u;
  std::error_code ec;
  r.ok = u.exit_code == 0 && fs::is_regular_file(file, ec);
  if (!r.ok) return r;
  r.bytes = fs::file_size(file, ec);
  r.frames = tavrino::bench::video_frames(file.string());
  r.duration = tavrino::bench::video_duration(file.string());
  return r;
}

void print_row(const char* job, const char* side, const Result& r) {
  std::printf("%-5s %-22s %8.2f %8.2f %9.1f %10.2f %7ld %8.2f%s\n", job, side, r.usage.cpu_s, r.usage.wall_s,
              static_cast<double>(r.usage.max_rss_kb) / 1024, static_cast<double>(r.bytes) / 1e6, r.frames, r.duration,
              r.ok ? "" : "  FAILED");
}

void print_ratios(const char* job, const Result& ours, const Result& peer) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%-5s %-22s %8.2f %8.2f %9.2f %10.2f\n", job, "ratio ours/ffmpeg", ratio(ours.usage.cpu_s, peer.usage.cpu_s),
              ratio(ours.usage.wall_s, peer.usage.wall_s),
              ratio(static_cast<double>(ours.usage.max_rss_kb), static_cast<double>(peer.usage.max_rss_kb)),
              ratio(static_cast<double>(ours.bytes), static_cast<double>(peer.bytes)));
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// The encoder settings our writer opens with at 1080p30 (x264_encoder.cpp): libx264 Main,
// veryfast with a five-frame look-ahead, no B-frames, a keyframe a second, ABR 6 Mbit/s with the
// VBV at the same rate and twice its buffer; AAC at 192 kbit/s.
std::vector<std::string> peer_encoder() {
  return {"-c:v",      "libx264", "-preset", "veryfast", "-x264-params", "rc-lookahead=5:sync-lookahead=0",
          "-profile:v", "main",   "-bf",     "0",        "-g",           std::to_string(FPS),
          "-b:v",      "6M",      "-maxrate", "6M",      "-bufsize",     "12M",
          "-pix_fmt",  "yuv420p", "-c:a",    "aac",      "-b:a",         "192k"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::string(argv[1]) == "--job")
    return run_job(argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]), argv[6]);
  if (argc >= 4 && std::string(argv[1]) == "--stages") return run_stages(argv[2], std::atof(argv[3]));
  if (argc >= 4 && std::string(argv[1]) == "--make-source") {
    auto r = make_source(argv[2], std::max(1, std::atoi(argv[3])));
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  }
  const int seconds = std::max(4, argc > 1 ? std::atoi(argv[1]) : 60);
  const int reps = std::max(1, argc > 2 ? std::atoi(argv[2]) : 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  const std::string version = tavrino::test::run_output({"ffmpeg", "-version"}).value_or("ffmpeg ?\n");
  std::printf("cpus=%d seconds=%d repetitions=%d %s\n", CPU_COUNT(&cpus), seconds, reps,
              version.substr(0, version.find('\n')).c_str());

  tavrino::test::TempDir dir;
  const fs::path source = dir.path() / "Tavrino_bench.mp4";
  const auto made_at = std::chrono::steady_clock::now();
  if (auto r = make_source(source, seconds); !r) {
    std::fprintf(stderr, "making the source failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("source: %dx%d@%d, %d s, %.1f MB, %ld frames, with AAC sound and %zu clicks (made by the recorder's "
              "writer in %.1f s)\n",
              W, H, FPS, seconds, static_cast<double>(fs::file_size(source)) / 1e6,
              tavrino::bench::video_frames(source.string()),
              static_cast<std::size_t>(std::count_if(k_clicks.begin(), k_clicks.end(),
                                                     [&](const Click& c) { return c.t_ms < seconds * 1000.0; })),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made_at).count());
  // How much of the clip our zoom job magnifies: its click windows.
  if (auto text = tavrino::test::read_text_file(tavrino::editor::sidecar_path_for(source))) {
    if (auto ev = tavrino::editor::parse_sidecar_events(*text)) {
      const auto mapped = tavrino::editor::map_events_to_video(*ev, W, H);
      const auto windows = tavrino::editor::build_click_windows(mapped.clicks);
      double ms = 0;
      for (const auto& w : windows) ms += std::max(0.0, std::min(w.end, seconds * 1000.0) - std::max(w.start, 0.0));
      std::printf("our zoom magnifies %zu click windows, %.1f s of %d s; ffmpeg's crop + scale every frame\n",
                  windows.size(), ms / 1000, seconds);
    }
  }

  const double trim_a = seconds / 4.0, trim_b = seconds * 3 / 4.0;
  const double gif_a = seconds / 6.0, gif_b = seconds / 3.0;
  const std::vector<std::string> ff{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  const std::string src = source.string();

  struct Case {
    const char* job;
    std::string kind;
    double start, end;
    std::string ext;
    std::vector<std::vector<std::string>> peers;  // the first is the one the ratios use
    std::vector<const char*> peer_names;
  };
  const std::string crop = "crop=iw/2:ih/2:(iw-ow)/2:(ih-oh)/2,scale=" + std::to_string(W) + ":" + std::to_string(H) +
                           ":flags=bilinear";
  const std::string gif_filter = "fps=12,scale=720:-1:flags=bilinear,split[a][b];[a]palettegen[p];[b][p]paletteuse";
  std::vector<Case> cases{
      {"trim", "trim", trim_a, trim_b, "mp4",
       // -ss and -to before -i: input seeking (to the keyframe before the start, then decoded and
       // dropped up to it). The second form seeks on the output: every frame from 0 is decoded,
       // as our job does.
       {concat(concat(ff, {"-ss", num(trim_a), "-to", num(trim_b), "-i", src}), peer_encoder()),
        concat(concat(ff, {"-i", src, "-ss", num(trim_a), "-to", num(trim_b)}), peer_encoder())},
       {"ffmpeg -ss before -i", "ffmpeg -ss after -i"}},
      {"zoom", "zoom", 0, 0, "mp4", {concat(concat(ff, {"-i", src, "-vf", crop}), peer_encoder())}, {"ffmpeg crop+scale"}},
      // ffmpeg's GIF encoder stores each picture as the rectangle that changed, with the
      // unchanged pixels transparent; ours writes whole pictures without transparency. The
      // second row turns that off, to tell the file format's share of the size from the rest.
      {"gif", "gif", gif_a, gif_b, "gif",
       {concat(ff, {"-ss", num(gif_a), "-to", num(gif_b), "-i", src, "-vf", gif_filter}),
        concat(ff, {"-ss", num(gif_a), "-to", num(gif_b), "-i", src, "-vf", gif_filter, "-gifflags",
                    "-offsetting-transdiff"})},
       {"ffmpeg palettegen/use", "ffmpeg, whole pictures"}},
  };

  std::printf("\n%-5s %-22s %8s %8s %9s %10s %7s %8s\n", "job", "side", "cpu_s", "wall_s", "peak_MB", "output_MB",
              "frames", "dur_s");
  bool ok = true;
  for (auto& c : cases) {
    std::vector<Result> ours_runs;
    std::vector<std::vector<Result>> peer_runs(c.peers.size());
    for (int rep = 0; rep < reps; ++rep) {
      const fs::path result = dir.path() / "result.txt";
      fs::remove(result);
      const Usage u = run_and_measure({self, "--job", c.kind, src, num(c.start), num(c.end), result.string()}, {});
      const fs::path written = tavrino::test::read_text_file(result).value_or("");
      const fs::path kept = dir.path() / ("ours_" + c.kind + "." + c.ext);
      std::error_code ec;
      if (!written.empty()) fs::rename(written, kept, ec);
      ours_runs.push_back(inspect(u, kept));
      for (std::size_t p = 0; p < c.peers.size(); ++p) {
        const fs::path out = dir.path() / ("ffmpeg_" + c.kind + std::to_string(p) + "." + c.ext);
        const Usage pu = run_and_measure(concat(c.peers[p], {out.string()}), {});
        peer_runs[p].push_back(inspect(pu, out));
      }
    }
    const Result ours = summarise(ours_runs);
    print_row(c.job, "ours", ours);
    std::vector<Result> peers;
    for (std::size_t p = 0; p < c.peers.size(); ++p) {
      peers.push_back(summarise(peer_runs[p]));
      print_row(c.job, c.peer_names[p], peers.back());
    }
    print_ratios(c.job, ours, peers.front());
    if (c.kind == "gif" && ours.frames > 0) {
      std::printf("%-5s %-22s bytes/picture: ours %.0f", c.job, "", double(ours.bytes) / double(ours.frames));
      for (const auto& p : peers)
        if (p.frames > 0)
          std::printf(", ffmpeg %.0f (ours/ffmpeg %.2f)", double(p.bytes) / double(p.frames),
                      (double(ours.bytes) / double(ours.frames)) / (double(p.bytes) / double(p.frames)));
      std::printf("\n");
    }
    std::fflush(stdout);
    ok = ok && ours.ok;
    for (const auto& p : peers) ok = ok && p.ok;
  }
  std::printf("\ncpu_s = user + system of the side's process (wait4); peak_MB = its ru_maxrss; frames and dur_s by "
              "ffprobe.\n");
  std::fflush(stdout);
  // Where our time goes, in a child of its own as well.
  const Usage stages = run_and_measure({self, "--stages", src, num(std::min(10.0, seconds / 2.0))}, {});
  ok = ok && stages.exit_code == 0;
  return ok ? 0 : 1;
}
