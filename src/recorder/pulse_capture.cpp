#include "recorder/pulse_capture.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "audio_mixer/audio_mixer.hpp"
#include "util/text.hpp"

namespace tavrino::recorder {

namespace am = audio_mixer;

namespace {

using Clock = std::chrono::steady_clock;

// Connecting, each query and starting a stream give up after this long, so that a server that
// accepts but never answers cannot hold up the start of a recording.
constexpr pa_usec_t kTimeout = 2'000'000;
// While waiting, the cancel flag is looked at this often.
constexpr pa_usec_t kCancelPoll = 20'000;
// Small capture fragments: sound reaches the mix soon after it was captured.
constexpr pa_usec_t kFragment = 10'000;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Must run without the loop's lock held: stopping joins the loop thread.
struct LoopDeleter {
  void operator()(pa_threaded_mainloop* loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};

struct ContextDeleter {
  pa_threaded_mainloop* loop = nullptr;
  void operator()(pa_context* context) const {
    LoopLock lock(loop);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

struct StreamDeleter {
  pa_threaded_mainloop* loop = nullptr;
  void operator()(pa_stream* stream) const {
    LoopLock lock(loop);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

// Used with the lock held. An operation still pending (time-out) is cancelled so that its
// callback never reaches the caller's results after they are gone.
struct OperationDeleter {
  void operator()(pa_operation* op) const {
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
  }
};
using Operation = std::unique_ptr<pa_operation, OperationDeleter>;

struct TimeEventDeleter {
  const pa_mainloop_api* api = nullptr;
  void operator()(pa_time_event* e) const { api->time_free(e); }
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

// What a stream needs to record a device in its own format.
struct DeviceSpec {
  std::string source;  // the source to record (for a sink: its monitor)
  pa_sample_spec spec{};
  pa_channel_map map{};
};

struct SourceEntry {
  SourceListing listing;
  DeviceSpec device;
};

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

std::string text_or_empty(const char* s) { return s ? s : ""; }

// One connection to the server with its own loop thread.
class Connection {
 public:
  static std::unique_ptr<Connection> open(const std::atomic<bool>* cancel) {
    auto c = std::make_unique<Connection>();
    c->cancel_ = cancel;
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) return nullptr;
    c->loop_.reset(loop);
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Tavrino");
    if (!context) return nullptr;
    c->context_ = std::unique_ptr<pa_context, ContextDeleter>(context, ContextDeleter{loop});
    pa_context_set_state_callback(
        context, [](pa_context*, void* ud) { signal_loop(static_cast<pa_threaded_mainloop*>(ud)); }, loop);
    // Never start a server of our own: no server simply means no audio.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (pa_threaded_mainloop_start(loop) < 0) return nullptr;
    bool ready = false;
    {
      LoopLock lock(loop);
      c->wait([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                           pa_context_get_state(context) == PA_CONTEXT_READY; });
      ready = pa_context_get_state(context) == PA_CONTEXT_READY;
    }
    if (!ready) return nullptr;
    return c;
  }

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }

  bool cancelled() const { return cancel_ && cancel_->load(); }

  // With the lock held: waits until `done` holds, the time-out passes or the cancel flag is set;
  // whether `done` holds.
  bool wait(const std::function<bool()>& done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      pa_context* context;
      pa_usec_t deadline;
      bool expired = false;
    } timer{loop(), context(), pa_rtclock_now() + kTimeout, false};
    // Wakes the waiter every kCancelPoll so that it sees the cancel flag, until the deadline.
    pa_time_event* event = pa_context_rttime_new(
        context(), pa_rtclock_now() + kCancelPoll,
        [](pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* ud) {
          auto* t = static_cast<Timer*>(ud);
          const pa_usec_t now = pa_rtclock_now();
          if (now >= t->deadline) t->expired = true;
          else pa_context_rttime_restart(t->context, e, std::min(t->deadline, now + kCancelPoll));
          signal_loop(t->loop);
        },
        &timer);
    if (!event) return done();
    std::unique_ptr<pa_time_event, TimeEventDeleter> guard(event,
                                                          TimeEventDeleter{pa_threaded_mainloop_get_api(loop())});
    while (!done() && !timer.expired && !cancelled()) pa_threaded_mainloop_wait(loop());
    return done();
  }

  std::optional<ServerDefaults> server_info() {
    struct Result {
      pa_threaded_mainloop* loop;
      std::optional<ServerDefaults> defaults;
    } r{loop(), std::nullopt};
    LoopLock lock(loop());
    Operation op(pa_context_get_server_info(
        context(),
        [](pa_context*, const pa_server_info* i, void* ud) {
          auto* r = static_cast<Result*>(ud);
          if (i)
            r->defaults = ServerDefaults{text_or_empty(i->default_sink_name), text_or_empty(i->default_source_name)};
          signal_loop(r->loop);
        },
        &r));
    if (!finish(op.get())) return std::nullopt;
    return r.defaults;
  }

  // The default sink's monitor, in the sink's own format.
  std::optional<DeviceSpec> sink_monitor(const std::string& sink) {
    struct Result {
      pa_threaded_mainloop* loop;
      std::optional<DeviceSpec> device;
    } r{loop(), std::nullopt};
    LoopLock lock(loop());
    Operation op(pa_context_get_sink_info_by_name(
        context(), sink.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
          auto* r = static_cast<Result*>(ud);
          if (eol == 0 && i && i->monitor_source_name && !r->device)
            r->device = DeviceSpec{i->monitor_source_name, i->sample_spec, i->channel_map};
          signal_loop(r->loop);
        },
        &r));
    if (!finish(op.get())) return std::nullopt;
    return r.device;
  }

  std::optional<DeviceSpec> source(const std::string& name) {
    struct Result {
      pa_threaded_mainloop* loop;
      std::optional<DeviceSpec> device;
    } r{loop(), std::nullopt};
    LoopLock lock(loop());
    Operation op(pa_context_get_source_info_by_name(
        context(), name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
          auto* r = static_cast<Result*>(ud);
          if (eol == 0 && i && i->name && !r->device) r->device = DeviceSpec{i->name, i->sample_spec, i->channel_map};
          signal_loop(r->loop);
        },
        &r));
    if (!finish(op.get())) return std::nullopt;
    return r.device;
  }

  std::vector<SourceEntry> sources() {
    struct Result {
      pa_threaded_mainloop* loop;
      std::vector<SourceEntry> list;
    } r{loop(), {}};
    LoopLock lock(loop());
    Operation op(pa_context_get_source_info_list(
        context(),
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
          auto* r = static_cast<Result*>(ud);
          if (eol == 0 && i && i->name)
            r->list.push_back(SourceEntry{
                SourceListing{i->name, text_or_empty(i->description), i->monitor_of_sink != PA_INVALID_INDEX},
                DeviceSpec{i->name, i->sample_spec, i->channel_map}});
          signal_loop(r->loop);
        },
        &r));
    if (!finish(op.get())) return {};
    return r.list;
  }

 private:
  // With the lock held: runs the operation to its end; false when it failed or timed out.
  bool finish(pa_operation* op) {
    if (!op) return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* ud) { signal_loop(static_cast<pa_threaded_mainloop*>(ud)); }, loop());
    return wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }) &&
           pa_operation_get_state(op) == PA_OPERATION_DONE;
  }

  const std::atomic<bool>* cancel_ = nullptr;
  // Declared first, destroyed last: the context goes while the loop still runs.
  std::unique_ptr<pa_threaded_mainloop, LoopDeleter> loop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
};

// What the stream's callbacks work with; touched only on the loop thread or under its lock.
struct StreamContext {
  pa_threaded_mainloop* loop = nullptr;
  CaptureEvents events;
  std::optional<am::StereoResampler> resampler;
  std::vector<float> stereo;  // one fragment at 48 kHz, reused
  bool running = false;  // started: a failure from now on is a running-stream error
  bool ended = false;
};

// When the first frame still unread was captured: the stream's latency for record streams is the
// time from that frame's capture until now. Before the first timing report, the sound waiting in
// the client's buffer is the best guess.
Clock::time_point first_unread_captured(pa_stream* stream, const pa_sample_spec& spec) {
  const Clock::time_point now = Clock::now();
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
    const auto l = std::chrono::microseconds(static_cast<std::int64_t>(latency));
    return negative ? now + l : now - l;
  }
  const std::size_t readable = pa_stream_readable_size(stream);
  return now - std::chrono::microseconds(
                   static_cast<std::int64_t>(pa_bytes_to_usec(readable == static_cast<size_t>(-1) ? 0 : readable, &spec)));
}

void on_read(pa_stream* stream, size_t, void* ud) {
  auto* sc = static_cast<StreamContext*>(ud);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
  while (pa_stream_readable_size(stream) > 0) {
    const Clock::time_point captured = first_unread_captured(stream, *spec);
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // data == nullptr is a hole in the stream: nothing to convert, but it must be dropped. The
    // next fragment's time stamp tells the mixer where it belongs.
    if (data && sc->resampler && !sc->ended) {
      // The resampler's output starts with what it held back from earlier fragments.
      const double held = sc->resampler->delay_frames();
      sc->stereo.clear();
      sc->resampler->process(static_cast<const float*>(data), bytes / sizeof(float), sc->stereo);
      if (!sc->stereo.empty()) {
        const auto back = std::chrono::nanoseconds(static_cast<std::int64_t>(held * 1e9 / am::kRate));
        sc->events.sound(captured - back, sc->stereo);
      }
    }
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* ud) {
  auto* sc = static_cast<StreamContext*>(ud);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED && sc->running && !sc->ended) {
    sc->ended = true;
    pa_context* context = pa_stream_get_context(stream);
    std::string line = "AUDIO_STREAM_WARN: ";
    line += pa_strerror(pa_context_errno(context));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // A failing connection fails its streams while the context already reports the failure.
    sc->events.lost(!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)));
  }
  signal_loop(sc->loop);
}

}  // namespace

struct AudioSource::Impl {
  // Torn down bottom-up: the stream, then the connection (context, loop), then what the
  // callbacks used.
  StreamContext callbacks;
  std::string source_name;
  std::unique_ptr<Connection> connection;
  std::unique_ptr<pa_stream, StreamDeleter> stream;
};

AudioSource::AudioSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSource::~AudioSource() = default;
const std::string& AudioSource::source_name() const { return impl_->source_name; }

namespace {

std::unique_ptr<AudioSource> start_capture(std::unique_ptr<Connection> connection, const DeviceSpec& device,
                                           CaptureEvents events, const char* stream_name) {
  if (device.spec.channels == 0 || device.spec.rate == 0 || connection->cancelled()) return nullptr;
  // Float in our byte order at the device's rate and channel count: the server converts the
  // sample format (whatever the hardware uses), the channels stay the device's own.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, device.spec.rate, device.spec.channels};
  if (!pa_sample_spec_valid(&spec)) return nullptr;
  auto resampler = am::StereoResampler::create(spec.channels, spec.rate);
  if (!resampler) return nullptr;
  auto impl = std::make_unique<AudioSource::Impl>();
  pa_threaded_mainloop* loop = connection->loop();
  StreamContext& sc = impl->callbacks;
  sc.loop = loop;
  sc.events = std::move(events);
  sc.resampler.emplace(std::move(*resampler));
  sc.stereo.reserve(static_cast<std::size_t>(pa_usec_to_bytes(4 * kFragment, &spec)));
  impl->source_name = device.source;
  impl->connection = std::move(connection);
  bool started = false;
  {
    LoopLock lock(loop);
    const pa_channel_map* map =
        pa_channel_map_valid(&device.map) && device.map.channels == spec.channels ? &device.map : nullptr;
    pa_stream* stream = pa_stream_new(impl->connection->context(), stream_name, &spec, map);
    if (stream) {
      impl->stream = std::unique_ptr<pa_stream, StreamDeleter>(stream, StreamDeleter{loop});
      pa_stream_set_state_callback(stream, on_stream_state, &impl->callbacks);
      pa_stream_set_read_callback(stream, on_read, &impl->callbacks);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = static_cast<uint32_t>(-1);
      attr.prebuf = static_cast<uint32_t>(-1);
      attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragment, &spec));
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
      if (pa_stream_connect_record(stream, device.source.c_str(), &attr, flags) == 0) {
        impl->connection->wait([stream] {
          auto s = pa_stream_get_state(stream);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        started = pa_stream_get_state(stream) == PA_STREAM_READY;
        impl->callbacks.running = started;
      }
    }
  }
  if (!started) return nullptr;
  return std::make_unique<AudioSource>(std::move(impl));
}

}  // namespace

std::unique_ptr<AudioSource> open_system_sound(CaptureEvents events, const std::atomic<bool>* cancel) {
  auto connection = Connection::open(cancel);
  if (!connection) return nullptr;
  auto defaults = connection->server_info();
  if (!defaults || defaults->sink.empty()) return nullptr;
  auto monitor = connection->sink_monitor(defaults->sink);
  if (!monitor) return nullptr;
  return start_capture(std::move(connection), *monitor, std::move(events), "System sound");
}

OpenedMicrophone open_chosen_microphone(const std::string& audio_device, CaptureEvents events,
                                        const std::atomic<bool>* cancel) {
  OpenedMicrophone opened;
  if (util::trim(audio_device).empty()) {  // muted: no need to ask the server
    opened.pick.match = MicrophoneMatch::muted;
    return opened;
  }
  auto connection = Connection::open(cancel);
  if (!connection) return opened;
  const auto sources = connection->sources();
  const auto defaults = connection->server_info();
  std::vector<SourceListing> listed;
  for (const auto& s : sources) listed.push_back(s.listing);
  opened.pick = pick_microphone(audio_device, listed, defaults ? defaults->source : std::string());
  if (opened.pick.source.empty()) return opened;
  std::optional<DeviceSpec> device;
  for (const auto& s : sources)
    if (s.listing.name == opened.pick.source) device = s.device;
  // The default may have come after the listing.
  if (!device) device = connection->source(opened.pick.source);
  if (!device) return opened;
  opened.source = start_capture(std::move(connection), *device, std::move(events), "Microphone");
  return opened;
}

std::unique_ptr<AudioSource> open_microphone(const std::string& audio_device, CaptureEvents events,
                                             const std::atomic<bool>* cancel) {
  return open_chosen_microphone(audio_device, std::move(events), cancel).source;
}

std::vector<std::string> list_input_devices() {
  std::vector<std::string> names;
  auto connection = Connection::open(nullptr);
  if (!connection) return names;
  for (const auto& s : connection->sources()) {
    if (s.listing.monitor) continue;
    std::string name = shown_name(s.listing);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tavrino::recorder
