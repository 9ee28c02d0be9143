#include "recorder/pulse_capture.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "util/text.hpp"

namespace tavrino::recorder {

namespace am = audio_mixer;

namespace {

// Connecting, each query and starting a stream give up after this long, so that a server that
// accepts but never answers cannot hold up the start of a recording.
constexpr pa_usec_t kTimeout = 2'000'000;
// Small capture fragments keep the audio close to the frame that drains it.
constexpr pa_usec_t kFragment = 20'000;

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
  std::string name;
  std::string description;
  bool monitor = false;
  DeviceSpec device;
};

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

std::string text_or_empty(const char* s) { return s ? s : ""; }

// One connection to the server with its own loop thread.
class Connection {
 public:
  static std::unique_ptr<Connection> open() {
    auto c = std::make_unique<Connection>();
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

  // With the lock held: waits until `done` holds or the time-out passes; whether it holds.
  bool wait(const std::function<bool()>& done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop(), false};
    pa_time_event* event = pa_context_rttime_new(
        context(), pa_rtclock_now() + kTimeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
          auto* t = static_cast<Timer*>(ud);
          t->fired = true;
          signal_loop(t->loop);
        },
        &timer);
    if (!event) return done();
    std::unique_ptr<pa_time_event, TimeEventDeleter> guard(event,
                                                          TimeEventDeleter{pa_threaded_mainloop_get_api(loop())});
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop());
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
            r->list.push_back(SourceEntry{i->name, text_or_empty(i->description),
                                          i->monitor_of_sink != PA_INVALID_INDEX,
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

  // Declared first, destroyed last: the context goes while the loop still runs.
  std::unique_ptr<pa_threaded_mainloop, LoopDeleter> loop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
};

// The input device name the setting is matched against: the description, else the name.
std::string input_name(const SourceEntry& s) { return s.description.empty() ? s.name : s.description; }

// What the stream's callbacks work with; touched only on the loop thread or under its lock.
struct StreamContext {
  pa_threaded_mainloop* loop = nullptr;
  std::shared_ptr<am::SampleQueue> queue;
  std::shared_ptr<std::atomic<bool>> paused;
  am::SampleFormat format = am::SampleFormat::s16;
  bool big_endian = false;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<float> scratch;
  bool running = false;  // started: a failure from now on is a running-stream error
  bool warned = false;
};

std::optional<std::pair<am::SampleFormat, bool>> supported_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_S16LE: return std::pair{am::SampleFormat::s16, false};
    case PA_SAMPLE_S16BE: return std::pair{am::SampleFormat::s16, true};
    case PA_SAMPLE_FLOAT32LE: return std::pair{am::SampleFormat::f32, false};
    case PA_SAMPLE_FLOAT32BE: return std::pair{am::SampleFormat::f32, true};
    default: return std::nullopt;
  }
}

void on_read(pa_stream* stream, size_t, void* ud) {
  auto* sc = static_cast<StreamContext*>(ud);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // data == nullptr is a hole in the stream: nothing to convert, but it must be dropped.
    if (data && !(sc->paused && sc->paused->load())) {
      am::decode_samples(sc->format, sc->big_endian, data, bytes, sc->scratch);
      auto stereo = am::to_stereo_48k(sc->scratch.data(), sc->scratch.size(), sc->channels, sc->rate);
      sc->queue->append(stereo);
    }
    pa_stream_drop(stream);
  }
}

void on_stream_state(pa_stream* stream, void* ud) {
  auto* sc = static_cast<StreamContext*>(ud);
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED && sc->running && !sc->warned) {
    sc->warned = true;
    std::string line = "AUDIO_STREAM_WARN: ";
    line += pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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
const std::shared_ptr<am::SampleQueue>& AudioSource::queue() const { return impl_->callbacks.queue; }
const std::string& AudioSource::source_name() const { return impl_->source_name; }

namespace {

std::unique_ptr<AudioSource> start_capture(std::unique_ptr<Connection> connection, const DeviceSpec& device,
                                           std::shared_ptr<std::atomic<bool>> paused, const char* stream_name) {
  auto format = supported_format(device.spec.format);
  if (!format || device.spec.channels == 0 || device.spec.rate == 0) return nullptr;
  auto impl = std::make_unique<AudioSource::Impl>();
  pa_threaded_mainloop* loop = connection->loop();
  StreamContext& sc = impl->callbacks;
  sc.loop = loop;
  sc.queue = std::make_shared<am::SampleQueue>();
  sc.paused = std::move(paused);
  sc.format = format->first;
  sc.big_endian = format->second;
  sc.channels = device.spec.channels;
  sc.rate = device.spec.rate;
  impl->source_name = device.source;
  impl->connection = std::move(connection);
  bool started = false;
  {
    LoopLock lock(loop);
    const pa_channel_map* map = pa_channel_map_valid(&device.map) ? &device.map : nullptr;
    pa_stream* stream = pa_stream_new(impl->connection->context(), stream_name, &device.spec, map);
    if (stream) {
      impl->stream = std::unique_ptr<pa_stream, StreamDeleter>(stream, StreamDeleter{loop});
      pa_stream_set_state_callback(stream, on_stream_state, &impl->callbacks);
      pa_stream_set_read_callback(stream, on_read, &impl->callbacks);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = static_cast<uint32_t>(-1);
      attr.prebuf = static_cast<uint32_t>(-1);
      attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragment, &device.spec));
      if (pa_stream_connect_record(stream, device.source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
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

std::unique_ptr<AudioSource> open_system_sound(std::shared_ptr<std::atomic<bool>> paused) {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  auto defaults = connection->server_info();
  if (!defaults || defaults->sink.empty()) return nullptr;
  auto monitor = connection->sink_monitor(defaults->sink);
  if (!monitor) return nullptr;
  return start_capture(std::move(connection), *monitor, std::move(paused), "System sound");
}

std::unique_ptr<AudioSource> open_microphone(const std::string& audio_device,
                                             std::shared_ptr<std::atomic<bool>> paused) {
  const std::string_view setting = util::trim(audio_device);
  if (setting.empty()) return nullptr;  // "Muted"
  auto connection = Connection::open();
  if (!connection) return nullptr;
  std::optional<DeviceSpec> device;
  const bool explicit_default = setting == "__default__";
  const auto sources = connection->sources();
  if (!explicit_default) {
    const std::string wanted = util::ascii_lower(setting);
    for (const auto& s : sources) {
      if (s.monitor) continue;
      const std::string name = input_name(s);
      if (name.empty()) continue;
      if (util::ascii_lower(name).find(wanted) != std::string::npos) {
        device = s.device;
        break;
      }
    }
  }
  if (!device) {
    auto defaults = connection->server_info();
    if (!defaults || defaults->source.empty()) return nullptr;
    // Without a real input, PulseAudio makes a speaker monitor the default source. Falling back
    // to it would record the system sound a second time; only an explicit "__default__" takes
    // whatever the user has set.
    if (!explicit_default) {
      for (const auto& s : sources)
        if (s.name == defaults->source && s.monitor) return nullptr;
    }
    device = connection->source(defaults->source);
    if (!device) return nullptr;
  }
  return start_capture(std::move(connection), *device, std::move(paused), "Microphone");
}

std::vector<std::string> list_input_devices() {
  std::vector<std::string> names;
  auto connection = Connection::open();
  if (!connection) return names;
  for (const auto& s : connection->sources()) {
    if (s.monitor) continue;
    std::string name = input_name(s);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tavrino::recorder
