#include "support/av_stimulus.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <sched.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>
#include <thread>

namespace tavrino::test {

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFree {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamFree {
  void operator()(pa_stream* s) const {
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};

// Real-time scheduling for the painter and the feeder where the system grants it: on a busy
// machine an ordinary thread wakes tens of milliseconds late now and then, and a late repaint or
// an empty playback buffer is an error of the measurement itself.
bool prefer_realtime() {
  sched_param p{};
  p.sched_priority = 10;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

std::uint8_t check_byte(std::uint32_t ms) {
  return static_cast<std::uint8_t>(((ms & 0xFF) + ((ms >> 8) & 0xFF) + ((ms >> 16) & 0xFF)) ^ 0x5A);
}

}  // namespace

double burst_frequency(int code) { return 800.0 + 300.0 * code; }

std::uint32_t stimulus_word(std::uint32_t ms) {
  ms &= 0xFFFFFF;
  return (ms ^ (ms >> 1)) | (static_cast<std::uint32_t>(check_byte(ms)) << 24);
}

std::optional<std::uint32_t> stimulus_ms_of(std::uint32_t word) {
  std::uint32_t ms = word & 0xFFFFFF;
  for (int shift = 1; shift < 24; shift <<= 1) ms ^= ms >> shift;
  if (check_byte(ms) != (word >> 24)) return std::nullopt;
  return ms;
}

struct AvStimulus::Impl {
  Options options;
  Clock::time_point t0;

  // Picture.
  DisplayPtr display;
  Window window = 0;
  GC black = nullptr, white = nullptr;

  // Sound.
  std::unique_ptr<pa_mainloop, MainloopFree> mainloop;
  std::unique_ptr<pa_context, ContextFree> context;
  std::unique_ptr<pa_stream, StreamFree> stream;
  pa_sample_spec spec{};

  mutable std::mutex mutex;  // guards the three below
  std::vector<StimulusBurst> played;
  std::vector<StimulusPaint> paint_log;
  StimulusStats stats;
  std::atomic<long> underruns{0};
  std::atomic<bool> realtime_painter{false}, realtime_feeder{false};

  std::jthread painter, feeder;

  double now_ms() const { return ms_between(t0, Clock::now()); }

  // Runs the sound loop once: events, then writes (non-blocking for at most `timeout_us`).
  void iterate(int timeout_us) {
    if (pa_mainloop_prepare(mainloop.get(), timeout_us) < 0) return;
    if (pa_mainloop_poll(mainloop.get()) < 0) return;
    pa_mainloop_dispatch(mainloop.get());
  }

  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() > end) return false;
      iterate(10'000);
    }
    return true;
  }

  std::expected<void, std::string> open_window() {
    display.reset(XOpenDisplay(options.display.c_str()));
    if (!display) return std::unexpected("cannot open display " + options.display);
    Display* d = display.get();
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = BlackPixel(d, DefaultScreen(d));
    window = XCreateWindow(d, DefaultRootWindow(d), options.x, options.y, kStimulusWidth, kStimulusHeight, 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XStoreName(d, window, "Tavrino AV stimulus");
    black = XCreateGC(d, window, 0, nullptr);
    white = XCreateGC(d, window, 0, nullptr);
    XSetForeground(d, black, BlackPixel(d, DefaultScreen(d)));
    XSetForeground(d, white, WhitePixel(d, DefaultScreen(d)));
    XMapRaised(d, window);
    XSync(d, False);
    return {};
  }

  // Paints the blocks of `changed` for `word`: black ones in one request, white ones in the next.
  void paint(std::uint32_t word, std::uint32_t changed) {
    std::vector<XRectangle> to_black, to_white;
    for (int i = 0; i < 32; ++i) {
      if (!((changed >> i) & 1u)) continue;
      const bool on = (word >> i) & 1u;
      const auto col = static_cast<short>((i % kStimulusColumns) * kStimulusBlock);
      const auto row = static_cast<short>((i / kStimulusColumns) * kStimulusBlock);
      const XRectangle data{col, row, kStimulusBlock, kStimulusBlock};
      const XRectangle inverse{col, static_cast<short>(row + 2 * kStimulusBlock), kStimulusBlock, kStimulusBlock};
      (on ? to_white : to_black).push_back(data);
      (on ? to_black : to_white).push_back(inverse);
    }
    Display* d = display.get();
    if (!to_black.empty()) XFillRectangles(d, window, black, to_black.data(), static_cast<int>(to_black.size()));
    if (!to_white.empty()) XFillRectangles(d, window, white, to_white.data(), static_cast<int>(to_white.size()));
  }

  void paint_loop(std::stop_token stop) {
    realtime_painter = prefer_realtime();
    Display* d = display.get();
    std::uint32_t shown = 0;
    bool first = true;
    auto last_full = Clock::now();
    auto last_commit = Clock::now();
    double lag_max = 0, gap_max = 0;
    long paints = 0, late = 0;
    while (!stop.stop_requested()) {
      const auto t = Clock::now();
      const auto ms = static_cast<std::uint32_t>(std::max(0.0, ms_between(t0, t)));
      const std::uint32_t word = stimulus_word(ms);
      // Everything now and then: an exposure would have cleared blocks to the background.
      const bool full = first || t - last_full > std::chrono::milliseconds(100);
      const std::uint32_t changed = full ? 0xFFFFFFFFu : (word ^ shown);
      if (changed) {
        paint(word, changed);
        if (full) {
          XRaiseWindow(d, window);
          last_full = t;
        }
        XSync(d, False);
        const auto done = Clock::now();
        if (!first) {
          const double lag = ms_between(t, done);
          lag_max = std::max(lag_max, lag);
          ++paints;
          if (lag > 2.0) ++late;
          gap_max = std::max(gap_max, ms_between(last_commit, done));
        }
        last_commit = done;
        shown = word;
        first = false;
        std::lock_guard lock(mutex);
        if (paint_log.empty() || paint_log.back().value_ms != (ms & 0xFFFFFFu))
          paint_log.push_back({ms & 0xFFFFFFu, ms_between(t0, done)});
        stats.paint_lag_max_ms = lag_max;
        stats.paint_gap_max_ms = gap_max;
        stats.paint_late_fraction = paints ? static_cast<double>(late) / static_cast<double>(paints) : 0;
      }
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms + 1));
    }
  }

  std::expected<void, std::string> open_sound() {
    mainloop.reset(pa_mainloop_new());
    context.reset(pa_context_new(pa_mainloop_get_api(mainloop.get()), "tavrino-av-stimulus"));
    if (pa_context_connect(context.get(), options.pulse_server.empty() ? nullptr : options.pulse_server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(std::string("pa_context_connect: ") + pa_strerror(pa_context_errno(context.get())));
    auto ctx_state = [&] { return pa_context_get_state(context.get()); };
    pump_until([&] { return ctx_state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(ctx_state()); },
               std::chrono::seconds(10));
    if (ctx_state() != PA_CONTEXT_READY) return std::unexpected("PulseAudio context did not become ready");

    // The sink's own rate and channels, so that nothing is resampled on the way.
    struct Query {
      bool done = false;
      bool found = false;
      pa_sample_spec spec{};
    } q;
    pa_operation* op = pa_context_get_sink_info_by_name(
        context.get(), options.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* q = static_cast<Query*>(user);
          if (eol) q->done = true;
          else if (info) {
            q->found = true;
            q->spec = info->sample_spec;
          }
        },
        &q);
    if (op) pa_operation_unref(op);
    pump_until([&] { return q.done; }, std::chrono::seconds(5));
    if (!q.found) return std::unexpected("no sink " + options.sink);
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = q.spec.rate;
    spec.channels = 2;

    stream.reset(pa_stream_new(context.get(), "stimulus", &spec, nullptr));
    if (!stream) return std::unexpected("pa_stream_new failed");
    pa_stream_set_underflow_callback(
        stream.get(), [](pa_stream*, void* user) { ++static_cast<Impl*>(user)->underruns; }, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(80'000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Timing comes from explicit snapshots (see refresh_timing), not from libpulse's
    // interpolation: that runs ahead of the real playback while the stream starts and then
    // stands still for a second or more to let it catch up.
    if (pa_stream_connect_playback(stream.get(), options.sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
      return std::unexpected(std::string("pa_stream_connect_playback: ") +
                             pa_strerror(pa_context_errno(context.get())));
    auto st_state = [&] { return pa_stream_get_state(stream.get()); };
    pump_until([&] { return st_state() == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st_state()); },
               std::chrono::seconds(10));
    if (st_state() != PA_STREAM_READY) return std::unexpected("playback stream did not become ready");

    // Silence until the sink plays at the latency this stream asked for: a null sink that ran
    // idle has rendered up to two seconds ahead, and that must have played out first.
    bool low_seen = false;
    Clock::time_point low_since{};
    const bool settled = pump_until(
        [&] {
          write_chunk();
          refresh_timing();
          const bool low = anchor && anchor->latency_ms < 150.0;
          if (!low) low_seen = false;
          else if (!low_seen) low_seen = true, low_since = Clock::now();
          return low_seen && Clock::now() - low_since > std::chrono::milliseconds(500);
        },
        std::chrono::seconds(10));
    if (!settled) return std::unexpected("playback latency did not settle");
    std::lock_guard lock(mutex);
    stats.sink_latency_ms = anchor->sink_ms;
    return {};
  }

  // Where the stream plays: stream frame `frame` is heard at stimulus time `ms`.
  struct Anchor {
    std::uint64_t frame = 0;
    double ms = 0;
    double sink_ms = 0;
    double latency_ms = 0;  // from writing a frame to hearing it
    std::uint64_t continuous_frames = 0;  // read without a gap up to `frame`
  };
  std::optional<Anchor> anchor;
  bool timing_pending = false;
  Clock::time_point timing_asked{};
  Clock::time_point timing_last{};
  double rtt_max_ms = 0;  // the sound loop's own; stats() reads the copy in `stats`

  // Asks the server where playback is, about every 20 ms. The server takes its snapshot (read
  // index, sink latency) between request and reply; a reply after more than 4 ms is dropped, so
  // the midpoint is within 2 ms of the snapshot.
  void refresh_timing() {
    const auto now = Clock::now();
    if (timing_pending || now - timing_last < std::chrono::milliseconds(20)) return;
    timing_pending = true;
    timing_asked = now;
    timing_last = now;
    pa_operation* op = pa_stream_update_timing_info(
        stream.get(),
        [](pa_stream* st, int success, void* user) {
          auto* self = static_cast<Impl*>(user);
          self->timing_pending = false;
          const auto replied = Clock::now();
          const double rtt = ms_between(self->timing_asked, replied);
          const pa_timing_info* ti = success ? pa_stream_get_timing_info(st) : nullptr;
          if (!ti || !ti->playing || ti->read_index_corrupt || ti->write_index_corrupt || rtt > 4.0) return;
          self->rtt_max_ms = std::max(self->rtt_max_ms, rtt);
          {
            std::lock_guard lock(self->mutex);
            self->stats.timing_rtt_max_ms = self->rtt_max_ms;
          }
          const double mid = ms_between(self->t0, self->timing_asked) + rtt / 2;
          const double rate = self->spec.rate;
          Anchor a;
          a.frame = static_cast<std::uint64_t>(ti->read_index) / pa_frame_size(&self->spec);
          a.sink_ms = static_cast<double>(ti->sink_usec) / 1000.0;
          a.continuous_frames = static_cast<std::uint64_t>(ti->since_underrun) / pa_frame_size(&self->spec);
          a.ms = mid + a.sink_ms;
          a.latency_ms = a.sink_ms + static_cast<double>(ti->write_index - ti->read_index) /
                                         static_cast<double>(pa_frame_size(&self->spec)) / rate * 1000.0;
          self->anchor = a;
          self->on_anchor();
        },
        this);
    if (op) pa_operation_unref(op);
    else timing_pending = false;
  }

  // Sound loop state.
  std::uint64_t frames_written = 0;
  int next_burst = -1;
  struct Pending {
    int index;
    std::uint64_t onset;  // stream frame of the first burst sample
    bool verified = false;
  };
  std::deque<Pending> pending;

  // A burst whose first frame the server has read plays at a time the snapshot fixes exactly
  // (playback is continuous from there to the read index unless it ran dry in between).
  void on_anchor() {
    const double rate = spec.rate;
    for (auto& p : pending) {
      if (p.verified || anchor->frame <= p.onset) continue;
      p.verified = true;
      if (anchor->frame - p.onset > anchor->continuous_frames) continue;  // ran dry since: unknown
      StimulusBurst b{p.index, p.index * kBurstIntervalMs,
                      anchor->ms - static_cast<double>(anchor->frame - p.onset) / rate * 1000.0};
      std::lock_guard lock(mutex);
      played.push_back(b);
      stats.bursts = static_cast<long>(played.size());
      stats.burst_error_max_ms = std::max(stats.burst_error_max_ms, std::abs(b.played_ms - b.scheduled_ms));
    }
  }

  // Fills what the stream can take: silence, and the bursts due in it.
  void write_chunk() {
    const std::size_t bytes = pa_stream_writable_size(stream.get());
    if (bytes == static_cast<std::size_t>(-1) || bytes < 4) return;
    const double rate = spec.rate;
    const std::uint64_t n = bytes / 4;
    const std::uint64_t w0 = frames_written;
    const auto burst_frames = static_cast<std::uint64_t>(kBurstLengthMs * rate / 1000.0);
    const auto fade_frames = static_cast<std::uint64_t>(0.002 * rate);
    if (next_burst >= 0 && anchor) {
      while (true) {
        const double at = (next_burst * kBurstIntervalMs - anchor->ms) / 1000.0 * rate + static_cast<double>(anchor->frame);
        if (at >= static_cast<double>(w0 + n)) break;
        // A burst whose place has already been written goes out at once (its read-back says when).
        pending.push_back({next_burst, std::max<std::uint64_t>(w0, static_cast<std::uint64_t>(std::max(0.0, std::round(at))))});
        ++next_burst;
      }
    }
    buf.assign(n * 2, 0);
    for (const auto& p : pending) {
      const double freq = burst_frequency(p.index % kBurstCodes);
      for (std::uint64_t w = std::max(w0, p.onset); w < std::min(w0 + n, p.onset + burst_frames); ++w) {
        const std::uint64_t i = w - p.onset;
        double v = options.amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate);
        if (burst_frames - i < fade_frames) v *= static_cast<double>(burst_frames - i) / static_cast<double>(fade_frames);
        const auto sample = static_cast<std::int16_t>(std::lround(v * 32767.0));
        buf[(w - w0) * 2] = sample;
        buf[(w - w0) * 2 + 1] = sample;
      }
    }
    if (pa_stream_write(stream.get(), buf.data(), buf.size() * 2, nullptr, 0, PA_SEEK_RELATIVE) == 0)
      frames_written += n;
    while (!pending.empty() && pending.front().verified && pending.front().onset + burst_frames < frames_written)
      pending.pop_front();
  }
  std::vector<std::int16_t> buf;

  void feed_loop(std::stop_token stop) {
    realtime_feeder = prefer_realtime();
    next_burst = static_cast<int>(std::ceil((now_ms() + 200.0) / kBurstIntervalMs));
    while (!stop.stop_requested()) {
      iterate(1'000);
      refresh_timing();
      write_chunk();
    }
  }
};

std::expected<std::unique_ptr<AvStimulus>, std::string> AvStimulus::start(const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->t0 = Clock::now();
  if (auto w = impl->open_window(); !w) return std::unexpected(w.error());
  Impl* raw = impl.get();
  impl->painter = std::jthread([raw](std::stop_token st) { raw->paint_loop(st); });
  if (auto s = impl->open_sound(); !s) return std::unexpected(s.error());
  impl->feeder = std::jthread([raw](std::stop_token st) { raw->feed_loop(st); });
  return std::unique_ptr<AvStimulus>(new AvStimulus(std::move(impl)));
}

AvStimulus::AvStimulus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AvStimulus::~AvStimulus() {
  impl_->feeder = {};
  impl_->painter = {};
  if (impl_->display) {
    XFreeGC(impl_->display.get(), impl_->black);
    XFreeGC(impl_->display.get(), impl_->white);
    XDestroyWindow(impl_->display.get(), impl_->window);
    XSync(impl_->display.get(), False);
  }
}

double AvStimulus::now_ms() const { return impl_->now_ms(); }

void AvStimulus::wait_until_ms(double ms) const {
  std::this_thread::sleep_until(impl_->t0 + std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0)));
}

std::vector<StimulusBurst> AvStimulus::bursts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->played;
}

std::vector<StimulusPaint> AvStimulus::paints() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paint_log;
}

StimulusStats AvStimulus::stats() const {
  std::lock_guard lock(impl_->mutex);
  StimulusStats s = impl_->stats;
  s.underruns = impl_->underruns.load();
  s.realtime = impl_->realtime_painter.load() && impl_->realtime_feeder.load();
  return s;
}

std::chrono::steady_clock::time_point AvStimulus::epoch() const { return impl_->t0; }

}  // namespace tavrino::test
