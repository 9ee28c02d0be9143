/*
 * Sets up a private PipeWire daemon with its session manager, and runs a video source on it that a
 * test fills picture by picture. A producer connects to the default daemon, so a PipeWireSession
 * has to be ready first and stay alive while the producer is used. Stream callbacks run on the
 * connection's loop thread and publish the state, size and row stride; the test's thread polls the
 * atomics and takes the loop lock for everything else. Each picture is a buffer taken from the
 * stream, filled with pixels and metadata, and queued again. Waits happen with the lock released,
 * since the loop thread needs it to make progress.
 */
#include "support/pipewire_producer.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavrino::test {

namespace {

using namespace std::chrono_literals;

// Each Client calls this, so the once flag keeps repeated and concurrent connections down to one
// pw_init.
void init_pipewire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Largest cursor side the stream reserves room for. At 64 the pixels take 64 * 64 * 4 = 16384
// bytes, on top of the two headers counted below; queue() leaves out the bitmap of a bigger
// cursor.
constexpr std::int32_t k_cursor_side = 64;
constexpr std::size_t k_cursor_meta_size =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(k_cursor_side) * k_cursor_side * 4;

// A client connection on its own thread loop; every call under the loop's lock.
struct Client {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;

  // Any step that fails leaves `core` null, so users test that one field. The loop thread is
  // already running when the connection is made, hence the lock around it.
  Client() {
    init_pipewire();
    loop = pw_thread_loop_new("tavrino-test-pw", nullptr);
    if (!loop) return;
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    if (!context || pw_thread_loop_start(loop) < 0) return;
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    pw_thread_loop_unlock(loop);
  }
  // The loop is stopped first, and without the lock, because stopping joins the thread; after that
  // no callback can run and the rest is torn down without locking. The order is core, context,
  // loop, as each depends on the next.
  ~Client() {
    if (loop) pw_thread_loop_stop(loop);
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  struct Lock {
    pw_thread_loop* loop;
    explicit Lock(pw_thread_loop* l) : loop(l) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
  };
};

// Whether the session manager has published its "default" metadata: it is up and linking.
bool session_manager_up() {
  Client client;
  if (!client.core) return false;
  std::atomic<bool> found{false};
  spa_hook listener{};
  pw_registry* registry = nullptr;
  static const pw_registry_events events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    // Runs on the loop thread for every object the registry announces, those that already exist
    // included, so it does not matter whether the metadata appeared before or after this
    // connection. `props` may be null.
    e.global = [](void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
      const char* name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
      if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && name && std::strcmp(name, "default") == 0)
        static_cast<std::atomic<bool>*>(data)->store(true);
    };
    return e;
  }();
  {
    Client::Lock lock(client.loop);
    registry = pw_core_get_registry(client.core, PW_VERSION_REGISTRY, 0);
    if (registry) pw_registry_add_listener(registry, &listener, &events, &found);
  }
  // Waits without the lock, or the loop thread could not deliver the registry events.
  const bool up = registry && wait_until([&] { return found.load(); }, 10s);
  // The listener and the flag live on this stack, so the registry goes away under the lock before
  // they do. This lock is released before `client` is destroyed, whose destructor must stop the
  // loop unlocked.
  Client::Lock lock(client.loop);
  if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  return up;
}

// Offers exactly one format and one size. The rate 0/1 means a variable frame rate, capped at 60.
// The returned pod lies in the builder's buffer, which must outlive the call that uses it.
const spa_pod* enum_format(spa_pod_builder& b, std::uint32_t format, std::int32_t width, std::int32_t height) {
  spa_rectangle size{std::uint32_t(width), std::uint32_t(height)};
  spa_fraction rate{0, 1}, max_rate{60, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&max_rate)));
}

}  // namespace

// The folders, settings and environment must be in place before either daemon is launched, because
// both read them at startup. Each failed stage records a reason and returns, so later stages never
// run on top of it and ready() turns false.
PipeWireSession::PipeWireSession() {
  const auto run = dir_.path() / "run", state = dir_.path() / "state", config = dir_.path() / "config";
  for (const auto& d : {run, state, config}) std::filesystem::create_directories(d);
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  // No devices: the tests' daemon never touches the machine's sound cards, cameras or Bluetooth.
  write_text_file(config / "wireplumber/main.lua.d/51-tavrino-test.lua",
                  "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
  write_text_file(config / "wireplumber/bluetooth.lua.d/51-tavrino-test.lua", "bluez_monitor.enabled = false\n");
  if (!bus_.ready()) {
    failure_ = "no session bus";
    return;
  }
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  env_.set("XDG_RUNTIME_DIR", run.string());
  env_.set("XDG_STATE_HOME", state.string());
  env_.set("XDG_CONFIG_HOME", config.string());
  // These two take precedence over XDG_RUNTIME_DIR when a client looks for its daemon, so a value
  // left from the outside would lead connections away from the private one.
  env_.unset("PIPEWIRE_REMOTE");
  env_.unset("PIPEWIRE_RUNTIME_DIR");
  pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, std::map<std::string, std::string>{},
                                             dir_.path() / "pipewire.log");
  // The wait also ends when the daemon exits, so an early death does not cost the full 10 s; the
  // second check then tells that case from a socket that appeared.
  if (!wait_until([&] { return std::filesystem::exists(run / "pipewire-0") || !pipewire_->running(); }, 10s) ||
      !pipewire_->running()) {
    failure_ = "pipewire did not start: " + logs();
    return;
  }
  wireplumber_ = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"},
                                                std::map<std::string, std::string>{}, dir_.path() / "wireplumber.log");
  if (!session_manager_up()) failure_ = "wireplumber did not come up: " + logs();
}

PipeWireSession::~PipeWireSession() {
  // The session manager is a client of the daemon, so it goes first.
  wireplumber_.reset();
  pipewire_.reset();
}

std::map<std::string, std::string> PipeWireSession::env() const {
  return {{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
}

std::string PipeWireSession::logs() const {
  return "pipewire: " + read_text_file(dir_.path() / "pipewire.log").value_or("") +
         "\nwireplumber: " + read_text_file(dir_.path() / "wireplumber.log").value_or("");
}

struct VideoProducer::Impl {
  Client client;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::uint32_t format = 0;
  // Written by the loop thread and read by the test's thread without the lock, hence atomic, like
  // the negotiated size below.
  std::atomic<int> state{PW_STREAM_STATE_UNCONNECTED};
  std::atomic<std::int32_t> format_width{0}, format_height{0};
  std::int32_t stride = 0;  // set with the format, read under the lock
  std::uint64_t seq = 0;
};

// Without a connection or a stream the object still exists, but `stream` stays null and the other
// methods report failure. The callbacks get the address of the Impl, which stays put because it is
// allocated on the heap.
VideoProducer::VideoProducer(std::uint32_t spa_format, std::int32_t width, std::int32_t height)
    : spa_format_(spa_format), width_(width), height_(height), impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.format = spa_format;
  if (!m.client.core) return;
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
      static_cast<Impl*>(data)->state.store(state);
    };
    e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
      auto& m = *static_cast<Impl*>(data);
      spa_video_info_raw raw{};
      // Also called with a null param when the format is cleared, and for params other than the
      // format.
      if (!param || id != SPA_PARAM_Format || spa_format_video_raw_parse(param, &raw) < 0) return;
      const auto w = std::int32_t(raw.size.width), h = std::int32_t(raw.size.height);
      // For a width of 100 the stride is 464: 400 bytes of pixels and 64 of padding, so a consumer
      // that ignores the stride shows skewed rows.
      m.stride = w * 4 + 64;  // padded rows
      std::uint8_t buffer[1024];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      const spa_pod* params[3];
      // Asks for 4 buffers, accepting 2 to 16, each a single block of stride * height bytes. Only
      // memfd and plain memory are offered, since queue() writes the pixels with the CPU.
      params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
          SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
          SPA_POD_Int(m.stride * h), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(m.stride), SPA_PARAM_BUFFERS_dataType,
          SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
      params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
          SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
      params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
          SPA_PARAM_META_size, SPA_POD_Int(int(k_cursor_meta_size))));
      pw_stream_update_params(m.stream, params, 3);
      // Stored last, because resize() takes these two as the sign that the new format has been
      // handled.
      m.format_width.store(w);
      m.format_height.store(h);
    };
    return e;
  }();
  Client::Lock lock(m.client.loop);
  m.stream = pw_stream_new(m.client.core, "tavrino-test-source",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
  if (!m.stream) return;
  pw_stream_add_listener(m.stream, &m.listener, &events, &m);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {enum_format(b, spa_format, width, height)};
  // As a compositor does: the source drives, and waits for its consumer to link to it.
  pw_stream_connect(m.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
}

VideoProducer::~VideoProducer() { stop(); }

std::expected<std::uint32_t, std::string> VideoProducer::node_id() {
  Impl& m = *impl_;
  if (!m.client.core) return std::unexpected("no PipeWire connection");
  if (!m.stream) return std::unexpected("no stream");
  std::uint32_t id = SPA_ID_INVALID;
  wait_until(
      [&] {
        // Locked anew for each try, so that the loop thread can run in between and register the
        // node. A stream error ends the wait early.
        Client::Lock lock(m.client.loop);
        id = m.stream ? pw_stream_get_node_id(m.stream) : SPA_ID_INVALID;
        return id != SPA_ID_INVALID || m.state.load() == PW_STREAM_STATE_ERROR;
      },
      10s);
  if (id == SPA_ID_INVALID) return std::unexpected("the source node did not appear");
  return id;
}

bool VideoProducer::wait_streaming() {
  return wait_until([&] { return impl_->state.load() == PW_STREAM_STATE_STREAMING; }, 10s);
}

bool VideoProducer::send(const PixelFn& pixel, const std::optional<CursorMeta>& cursor) {
  return queue(&pixel, cursor);
}

bool VideoProducer::send_cursor(const CursorMeta& cursor) { return queue(nullptr, cursor); }

// Shared by send() and send_cursor(); a null `pixel` means cursor metadata alone. The result only
// says that a buffer was queued, not that a consumer has read it.
bool VideoProducer::queue(const PixelFn* pixel, const std::optional<CursorMeta>& cursor) {
  Impl& m = *impl_;
  if (!m.stream) return false;
  // Buffers come back as soon as the consumer is done with them.
  pw_buffer* b = nullptr;
  wait_until(
      [&] {
        Client::Lock lock(m.client.loop);
        b = m.stream ? pw_stream_dequeue_buffer(m.stream) : nullptr;
        return b != nullptr;
      },
      5s);
  if (!b) return false;
  Client::Lock lock(m.client.loop);
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  const std::size_t stride = std::size_t(m.stride), rows = std::size_t(height_);
  // The size check keeps the writes inside the mapped memory.
  if (pixel && d.data && stride * rows <= d.maxsize) {
    auto* p = static_cast<std::uint8_t*>(d.data);
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x) {
        const auto px = (*pixel)(x, y);
        // The four bytes are copied as given, so the test decides the channel order. With a stride
        // of 464, pixel (2, 1) starts at 464 + 8 = 472.
        std::memcpy(p + std::size_t(y) * stride + std::size_t(x) * 4, px.data(), 4);
      }
    d.chunk->offset = 0;
    d.chunk->size = std::uint32_t(stride * rows);
    d.chunk->stride = std::int32_t(stride);
    d.chunk->flags = SPA_CHUNK_FLAG_NONE;
  } else {
    // Mutter's cursor-only buffers: no picture, marked corrupted.
    d.chunk->offset = 0;
    d.chunk->size = 0;
    d.chunk->stride = 0;
    d.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
  }
  if (auto* h = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
    h->flags = 0;
    h->pts = -1;
    h->seq = m.seq++;
    h->dts_offset = 0;
  }
  // Present only if the consumer negotiated it. Buffers are reused, so the old contents are
  // cleared first; the zeros left behind mean id 0, no cursor, and bitmap offset 0, no new bitmap.
  if (auto* mc = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
    std::memset(mc, 0, sizeof *mc);
    if (cursor && cursor->visible) {
      mc->id = 1;
      mc->position.x = cursor->x;
      mc->position.y = cursor->y;
      if (const auto& bmp = cursor->bitmap; bmp && bmp->width <= k_cursor_side && bmp->height <= k_cursor_side) {
        mc->hotspot.x = bmp->hot_x;
        mc->hotspot.y = bmp->hot_y;
        // Layout: cursor header, bitmap header, then pixels. Each offset counts from the start of
        // the header that holds it.
        mc->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bm = SPA_PTROFF(mc, mc->bitmap_offset, spa_meta_bitmap);
        bm->format = SPA_VIDEO_FORMAT_RGBA;
        bm->size.width = std::uint32_t(bmp->width);
        bm->size.height = std::uint32_t(bmp->height);
        bm->stride = bmp->width * 4;
        bm->offset = sizeof(spa_meta_bitmap);
        // Copies no more than the vector holds and no more than the size calls for: at most 24 *
        // 24 * 4 = 2304 bytes for a 24 by 24 cursor.
        std::memcpy(SPA_PTROFF(bm, bm->offset, void), bmp->rgba.data(),
                    std::min(bmp->rgba.size(), std::size_t(bmp->width) * std::size_t(bmp->height) * 4));
      }
    }
  }
  // From here the buffer belongs to PipeWire again and must not be touched.
  pw_stream_queue_buffer(m.stream, b);
  return true;
}

bool VideoProducer::resize(std::int32_t width, std::int32_t height) {
  Impl& m = *impl_;
  if (!m.stream) return false;
  {
    Client::Lock lock(m.client.loop);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {enum_format(b, spa_format_, width, height)};
    pw_stream_update_params(m.stream, params, 1);
  }
  // Needs a consumer that accepts the new size; without one the wait runs out. The lock is free
  // meanwhile, so that the format callback can run.
  const bool done = wait_until(
      [&] {
        return m.format_width.load() == width && m.format_height.load() == height &&
               m.state.load() == PW_STREAM_STATE_STREAMING;
      },
      10s);
  if (done) {
    Client::Lock lock(m.client.loop);
    // Changed only on success: queue() draws by these, and they have to match the negotiated
    // buffers.
    width_ = width;
    height_ = height;
  }
  return done;
}

// Can be called repeatedly, and the destructor relies on that. Destroying the stream under the
// lock keeps callbacks out, and must come before the connection in Impl is closed.
void VideoProducer::stop() {
  Impl& m = *impl_;
  if (!m.stream) return;
  Client::Lock lock(m.client.loop);
  pw_stream_destroy(m.stream);
  m.stream = nullptr;
}

}  // namespace tavrino::test
