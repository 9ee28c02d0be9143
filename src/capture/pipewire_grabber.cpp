// open_cast_grabber: the cast's PipeWire streams read on a thread of their own (tv-pipewire),
// converted into per-stream pictures there, and handed to the recorder's grab_view() through a
// three-slot exchange (the PipeWire thread writes one, one waits, the recorder holds one), so
// neither thread ever waits for the other beyond a pointer swap.
//
// With one stream filling the frame (a monitor, a window, a region of one monitor) the recorder
// uses the newest picture itself: the only pass over the pixels is the conversion out of the
// PipeWire buffer. Otherwise the pictures are copied into a frame image of the grabber's that
// keeps everything else as it was.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "capture/area_copy.hpp"
#include "capture/cast_rules.hpp"
#include "capture/cursor_paint.hpp"
#include "capture/screencast.hpp"
#include "util/thread_name.hpp"

namespace tavrino::capture {

namespace {

// on_param() hands the negotiated format number straight to order_of_spa_format(), so the k_spa_
// constants have to equal the library's own numbers; a difference stops the build.
static_assert(SPA_VIDEO_FORMAT_RGBx == k_spa_rgbx && SPA_VIDEO_FORMAT_BGRx == k_spa_bgrx &&
              SPA_VIDEO_FORMAT_xRGB == k_spa_xrgb && SPA_VIDEO_FORMAT_xBGR == k_spa_xbgr &&
              SPA_VIDEO_FORMAT_RGBA == k_spa_rgba && SPA_VIDEO_FORMAT_BGRA == k_spa_bgra &&
              SPA_VIDEO_FORMAT_ARGB == k_spa_argb && SPA_VIDEO_FORMAT_ABGR == k_spa_abgr);

using namespace std::chrono_literals;
constexpr auto k_connect_timeout = 10s;     // every stream streaming with a format
constexpr auto k_first_picture_wait = 3s;   // so that a recording does not start black
constexpr std::int32_t k_max_cursor_side = 512;
// Room for both headers and a square bitmap at 4 bytes a pixel: side 64 needs 16384 bytes of
// pixels, side 512 needs 1048576.
constexpr std::size_t cursor_meta_size(std::int32_t side) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(side) * std::size_t(side) * 4;
}
const char* const k_failed = "PipeWire stream failed: ";

void init_pipewire_once() {
  // Grabbers may be opened from several threads; call_once makes the later ones wait until the
  // library is ready.
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// One stream's part of the frame, converted, rows packed.
struct Picture {
  std::vector<std::uint8_t> pixels;
  StreamPlace place;
  // False until convert() has filled this picture once. The flag travels with the pixels through
  // the swaps, so a slot that was never written is recognised on either side.
  bool valid = false;
};

// The cursor as the streams last reported it (desktop position; shape of the stream it is on).
struct CursorReport {
  bool visible = false;
  std::pair<std::int32_t, std::int32_t> desktop{0, 0};
  bool has_shape = false;
  // Identifies the shape, so that both threads can tell a new one by comparing numbers instead of
  // pixels; 0 means none has been reported yet.
  std::uint64_t shape_serial = 0;
  CursorImage shape;
};

// What the two threads share; every member under `mutex`.
struct Exchange {
  std::mutex mutex;
  std::condition_variable cv;
  // A stream is counted once and not taken off again, because wait_streaming() tests for equality
  // with the number of streams.
  std::size_t streaming = 0;  // streams streaming with a format
  // Also counts a stream whose first picture lies outside the frame, so that the opening wait does
  // not hang on it.
  std::size_t seen = 0;       // streams that delivered a picture
  // The first reason reported; later ones do not replace it.
  std::optional<std::string> failure;
  bool closed = false;
  std::vector<Picture> ready;  // per stream: the newest picture not yet taken...
  std::vector<char> fresh;     // ...when this holds
  CursorReport cursor;
  // Raised at each cursor report; the recorder compares it with the number it last saw to skip the
  // copy when nothing is new.
  std::uint64_t cursor_serial = 0;
};

// The destroying function is part of the type, so a unique_ptr with this deleter needs no stored
// function pointer.
template <auto F>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    if (p) F(p);
  }
};
void destroy_loop(pw_loop* l) { pw_loop_destroy(l); }
void destroy_context(pw_context* c) { pw_context_destroy(c); }
void disconnect_core(pw_core* c) { pw_core_disconnect(c); }
// A registry is a proxy on the client side and is released as one.
void destroy_proxy(pw_registry* r) { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(r)); }
void destroy_stream(pw_stream* s) { pw_stream_destroy(s); }

// Everything PipeWire, created, used and destroyed on the tv-pipewire thread.
class Session {
 public:
  Session(Exchange& ex, const std::vector<CastStream>& streams, ScreenRect area, int fd,
          std::shared_ptr<CastCursor> cursor)
      : ex_(ex), area_(area), fd_(fd), cursor_(std::move(cursor)) {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Allocated one by one because PipeWire keeps the address of the Stream and of its listener
      // hook; both must stay put while the vector grows.
      auto s = std::make_unique<Stream>();
      s->owner = this;
      s->index = i;
      s->cast = streams[i];
      streams_.push_back(std::move(s));
    }
  }

  // The whole life of the thread: make the loop, connect through start(), dispatch callbacks until
  // stopped, then take everything down. It also takes over fd_, which is closed here if there is
  // no loop, by start() if there is no context, and otherwise belongs to the core.
  void run(std::stop_token stop) {
    util::name_this_thread(util::ThreadRole::pipewire);
    std::unique_ptr<pw_loop, Deleter<destroy_loop>> loop(pw_loop_new(nullptr));
    if (!loop) {
      if (fd_ >= 0) ::close(fd_);
      return fail(std::string("cannot create a loop: ") + std::strerror(errno));
    }
    struct WakeSource {
      pw_loop* loop;
      spa_source* source;
      ~WakeSource() {
        if (source) pw_loop_destroy_source(loop, source);
      }
    } wake{loop.get(), pw_loop_add_event(loop.get(), [](void*, std::uint64_t) {}, nullptr)};
    // This runs on the thread that asks for the stop and wakes the loop, which could otherwise
    // sleep up to 500 ms more. Being declared after the wake source, it is unregistered before
    // that source is destroyed.
    std::stop_callback on_stop(stop, [&] {
      if (wake.source) pw_loop_signal_event(loop.get(), wake.source);
    });
    if (start(loop.get())) {
      // The stream callbacks are dispatched from the iterations below, on this thread, so Stream's
      // fields need no lock. After fail() the loop keeps turning; it ends when the grabber
      // requests the stop.
      pw_loop_enter(loop.get());
      while (!stop.stop_requested()) pw_loop_iterate(loop.get(), 500);
      pw_loop_leave(loop.get());
    }
    // Users go before what they use: streams and registry before the core, the core before the
    // context, and all of them before the loop, which is destroyed on return. Left to the
    // destructor, they would be destroyed on another thread after their loop.
    for (auto& s : streams_) s->stream.reset();
    registry_.reset();
    core_.reset();
    context_.reset();
  }

 private:
  struct Stream {
    Session* owner = nullptr;
    std::size_t index = 0;
    CastStream cast;
    std::unique_ptr<pw_stream, Deleter<destroy_stream>> stream;
    spa_hook listener{};
    // Empty until a usable format is agreed; on_state() does not count the stream and
    // holds_picture() takes no buffer before that.
    std::optional<PixelOrder> order;
    std::int32_t width = 0, height = 0;
    bool streaming = false;  // counted in Exchange::streaming
    bool seen = false;       // counted in Exchange::seen
    // The slot this thread writes to without the lock; publish_picture() swaps it with the
    // stream's ready slot.
    Picture back;
    // Its cursor report: position in the stream, and the shape last sent.
    bool cursor_visible = false;
    std::int32_t cursor_x = 0, cursor_y = 0;
    bool has_shape = false;
    std::uint64_t shape_serial = 0;
    CursorImage shape;
  };

  // Returns false once fail() has recorded the reason. True means only that the requests were
  // made: formats, pictures and most failures arrive through callbacks once run() iterates.
  bool start(pw_loop* loop) {
    // The context starts PipeWire's data-loop thread, which takes this thread's name: it
    // borrows a name of its own for that moment.
    ::pthread_setname_np(::pthread_self(), "pw-data-loop");
    context_.reset(pw_context_new(loop, nullptr, 0));
    util::name_this_thread(util::ThreadRole::pipewire);
    if (!context_) {
      // No core exists yet to take the descriptor over.
      if (fd_ >= 0) ::close(fd_);
      fail(std::string("cannot create a context: ") + std::strerror(errno));
      return false;
    }
    // The core owns the descriptor from here, on success or not.
    core_.reset(fd_ >= 0 ? pw_context_connect_fd(context_.get(), fd_, nullptr, 0)
                         : pw_context_connect(context_.get(), nullptr, 0));
    if (!core_) {
      fail(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
      return false;
    }
    // The listener keeps a pointer to this table instead of a copy, so it is static, as are the
    // other two event tables.
    static const pw_core_events core_events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = [](void* data, std::uint32_t id, int, int res, const char* message) {
        // Errors on other objects are passed over here; a stream reports its own through
        // on_state().
        if (id == PW_ID_CORE) static_cast<Session*>(data)->fail(message ? message : spa_strerror(res));
      };
      return e;
    }();
    pw_core_add_listener(core_.get(), &core_listener_, &core_events, this);
    registry_.reset(pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0));
    static const pw_registry_events registry_events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global_remove = [](void* data, std::uint32_t id) {
        auto* self = static_cast<Session*>(data);
        // The registry announces the removal of any object, so the id is matched against the nodes
        // of this cast.
        for (auto& s : self->streams_)
          if (s->cast.node == id) self->fail("the stream's node is gone");
      };
      return e;
    }();
    // Without a registry the cast still runs; only the watch for removed nodes is missing.
    if (registry_) pw_registry_add_listener(registry_.get(), &registry_listener_, &registry_events, this);
    for (auto& s : streams_)
      if (!connect(*s)) return false;
    return true;
  }

  bool connect(Stream& s) {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto& st = *static_cast<Stream*>(data);
        st.owner->on_state(st, state, error);
      };
      e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
        auto& st = *static_cast<Stream*>(data);
        st.owner->on_param(st, id, param);
      };
      e.process = [](void* data) {
        auto& st = *static_cast<Stream*>(data);
        st.owner->on_process(st);
      };
      return e;
    }();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    // The stream takes ownership of props, also when it cannot be created, so they are not freed
    // here.
    s.stream.reset(pw_stream_new(core_.get(), "tavrino-cast", props));
    if (!s.stream) {
      fail(std::string("cannot create a stream: ") + std::strerror(errno));
      return false;
    }
    // Added before connecting, so that no early state change is missed.
    pw_stream_add_listener(s.stream.get(), &s.listener, &events, &s);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Only the preferred size; the range below accepts others. A cast that gives no size asks for
    // 1920 x 1080.
    spa_rectangle size{s.cast.width > 0 ? std::uint32_t(s.cast.width) : 1920u,
                       s.cast.height > 0 ? std::uint32_t(s.cast.height) : 1080u};
    spa_rectangle min_size{1, 1}, max_size{16384, 16384};
    // The minimum of 0/1 admits producers with a variable rate, which send a picture when
    // something changes.
    spa_fraction rate{30, 1}, min_rate{0, 1}, max_rate{1000, 1};
    const spa_pod* params[1];
    // Nine values for eight formats: the first is the default and is repeated among the choices.
    // BGRx is preferred because it already has the frame's byte order.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min_size, &max_size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &min_rate, &max_rate)));
    // No reconnection: once the cast's node is gone the recording ends, it never falls back to
    // some other video source.
    const int res = pw_stream_connect(
        s.stream.get(), PW_DIRECTION_INPUT, s.cast.node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_DONT_RECONNECT),
        params, 1);
    // Success means only that connecting has begun; a refused format or a lost node shows up later
    // in on_state().
    if (res < 0) {
      fail(std::string("cannot connect the stream: ") + spa_strerror(res));
      return false;
    }
    return true;
  }

  void on_state(Stream& s, pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_STREAMING) {
      // Both conditions guard the count: without a format the stream is not ready, and one that
      // pauses and streams again must not be counted twice, or the total would pass the number
      // wait_streaming() waits for.
      if (!s.streaming && s.order) {
        s.streaming = true;
        std::lock_guard lock(ex_.mutex);
        ++ex_.streaming;
        ex_.cv.notify_all();
      }
    } else if (state == PW_STREAM_STATE_ERROR) {
      fail(error ? error : "error");
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
      fail("the stream was disconnected");
    }
  }

  void on_param(Stream& s, std::uint32_t id, const spa_pod* param) {
    // A null param means that the format was cleared; the last one is kept.
    if (!param || id != SPA_PARAM_Format) return;
    std::uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
        media_subtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0) return;
    s.order = order_of_spa_format(raw.format);
    if (!s.order || raw.size.width == 0 || raw.size.height == 0) {
      // This puts the stream into its error state, which comes back through on_state() and ends
      // the session.
      pw_stream_set_error(s.stream.get(), -EINVAL, "unsupported video format");
      return;
    }
    // A new size takes effect with the next picture; the place follows it.
    s.width = static_cast<std::int32_t>(raw.size.width);
    s.height = static_cast<std::int32_t>(raw.size.height);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[4];
    // One block per buffer, since convert() reads datas[0] alone, and only memory the processor
    // can read directly. Four buffers are preferred, 2 to 16 accepted.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Asked for because holds_picture() looks at its corrupted flag.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    // Producers fix their own cursor size (mutter: 384 x 384), so the range is wide.
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(int(cursor_meta_size(64)), int(cursor_meta_size(1)),
                                 int(cursor_meta_size(k_max_cursor_side)))));
    pw_stream_update_params(s.stream.get(), params, 4);
  }

  // The newest picture of the queue is converted; every buffer's cursor metadata is read in
  // order (a shape is sent only when it changes); all buffers go back at once.
  void on_process(Stream& s) {
    pw_buffer* newest = nullptr;
    bool cursor_changed = false;
    while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream.get())) {
      // The |= has no short circuit, so read_cursor() runs for each buffer even after a change was
      // found; skipping one could lose a shape that is sent once.
      cursor_changed |= read_cursor(s, *b->buffer);
      if (holds_picture(s, *b->buffer)) {
        // A newer picture was found, so the older one goes back unconverted and the producer gets
        // its buffer sooner.
        if (newest) pw_stream_queue_buffer(s.stream.get(), newest);
        newest = b;
      } else {
        pw_stream_queue_buffer(s.stream.get(), b);
      }
    }
    if (newest) {
      // Converted before the buffer is returned, because the producer may overwrite it from then
      // on. No lock is held during the conversion.
      const bool placed = convert(s, *newest->buffer);
      pw_stream_queue_buffer(s.stream.get(), newest);
      publish_picture(s, placed);
    }
    // Separate from the picture: a buffer without pixels can still move the cursor.
    if (cursor_changed) publish_cursor(s);
  }

  bool holds_picture(const Stream& s, const spa_buffer& buf) const {
    if (!s.order || buf.n_datas < 1 || !buf.datas[0].data || !buf.datas[0].chunk) return false;
    const spa_chunk& chunk = *buf.datas[0].chunk;
    // A chunk of size 0 carries metadata alone, such as a cursor move.
    if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    const auto* h = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&buf, SPA_META_Header, sizeof(spa_meta_header)));
    return !(h && (h->flags & SPA_META_HEADER_FLAG_CORRUPTED));
  }

  // Into the stream's back picture: the part of the (cropped) picture that meets the frame.
  bool convert(Stream& s, const spa_buffer& buf) {
    const spa_data& d = buf.datas[0];
    // Keeps the read inside the mapped memory: with maxsize 1000, offset 1200 and size 900, the
    // offset becomes 200 and the size 800.
    const std::uint32_t offset = d.maxsize ? d.chunk->offset % d.maxsize : 0;
    const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
    // A missing or negative stride is taken as packed rows.
    const std::int32_t stride = d.chunk->stride > 0 ? d.chunk->stride : s.width * 4;
    std::int32_t x0 = 0, y0 = 0, w = s.width, h = s.height;
    if (const auto* crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(&buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        crop && spa_meta_region_is_valid(crop)) {
      // The crop is cut to the stream: in one 1920 wide, a crop at x 1900 with width 100 leaves w
      // = 20. The 64-bit minimum keeps a huge unsigned width from turning negative.
      x0 = std::clamp(crop->region.position.x, 0, s.width);
      y0 = std::clamp(crop->region.position.y, 0, s.height);
      w = static_cast<std::int32_t>(std::min<std::int64_t>(crop->region.size.width, s.width - x0));
      h = static_cast<std::int32_t>(std::min<std::int64_t>(crop->region.size.height, s.height - y0));
    }
    // A short buffer may hold fewer rows than the format promises. With 1000 readable rows and a
    // crop from row 100, at most 900 are left; if none are, nothing is converted.
    h = std::min(h, readable_rows(size, stride, s.width, s.height) - y0);
    if (w <= 0 || h <= 0) return false;
    // Placed by the cropped size, not the size the cast announced. When the picture misses the
    // frame, the back slot keeps its old content and is not published.
    const auto place = place_stream({s.cast.x, s.cast.y, w, h}, area_);
    if (!place) return false;
    Picture& pic = s.back;
    pic.place = *place;
    pic.valid = true;
    pic.pixels.resize(std::size_t(place->width) * std::size_t(place->height) * 4);  // grows only on a size change
    // The crop's corner and the place's offset add up: x0 10 and src_x 100 start 440 bytes into
    // the row.
    const auto* src = static_cast<const std::uint8_t*>(d.data) + offset +
                      std::size_t(y0 + place->src_y) * std::size_t(stride) + std::size_t(x0 + place->src_x) * 4;
    convert_rows(*s.order, src, std::size_t(stride), pic.pixels.data(), std::size_t(place->width) * 4, place->width,
                 place->height);
    return true;
  }

  void publish_picture(Stream& s, bool placed) {
    std::lock_guard lock(ex_.mutex);
    if (placed) {
      // Only the vectors' pointers change hands. A ready picture the recorder has not taken is
      // dropped, and its storage becomes the next back slot.
      std::swap(s.back, ex_.ready[s.index]);
      ex_.fresh[s.index] = 1;
    }
    if (!s.seen) {
      s.seen = true;
      ++ex_.seen;
      ex_.cv.notify_all();
    }
  }

  // Whether the stream's cursor report changed.
  bool read_cursor(Stream& s, const spa_buffer& buf) {
    const spa_meta* meta = spa_buffer_find_meta(&buf, SPA_META_Cursor);
    if (!meta || meta->size < sizeof(spa_meta_cursor)) return false;
    const auto* mc = static_cast<const spa_meta_cursor*>(meta->data);
    if (!spa_meta_cursor_is_valid(mc)) {
      // A hidden cursor counts as a change only if it was visible before, so repeated reports
      // publish nothing.
      const bool was = s.cursor_visible;
      s.cursor_visible = false;
      return was;
    }
    // Compared before the fields are overwritten below.
    bool changed = !s.cursor_visible || s.cursor_x != mc->position.x || s.cursor_y != mc->position.y;
    s.cursor_visible = true;
    s.cursor_x = mc->position.x;
    s.cursor_y = mc->position.y;
    // A bitmap only when it is new; format 0 says "no new bitmap" too.
    if (mc->bitmap_offset < sizeof(spa_meta_cursor) || mc->bitmap_offset + sizeof(spa_meta_bitmap) > meta->size)
      return changed;
    const auto* bm = SPA_PTROFF(mc, mc->bitmap_offset, const spa_meta_bitmap);
    if (!spa_meta_bitmap_is_valid(bm)) return changed;
    // Pixels start at the bitmap header plus its own offset. An offset inside that header, or a
    // start past the metadata, means there are none.
    const std::size_t start = std::size_t(mc->bitmap_offset) + bm->offset;
    if (bm->offset < sizeof(spa_meta_bitmap) || start >= meta->size) {
      s.has_shape = false;  // an invisible cursor
    } else {
      // Only borrows the pixels: they belong to the buffer, so they must be turned into s.shape
      // before it is queued again.
      const CursorBitmap bitmap{bm->format,
                                static_cast<std::int32_t>(bm->size.width),
                                static_cast<std::int32_t>(bm->size.height),
                                bm->stride,
                                static_cast<const std::uint8_t*>(meta->data) + start,
                                meta->size - start};
      // The sizes were unsigned and may turn negative in the cast, hence the test above zero. A
      // bitmap that cannot be converted leaves the cursor without a shape.
      s.has_shape = bitmap.width > 0 && bitmap.height > 0 &&
                    cursor_from_bitmap(bitmap, mc->hotspot.x, mc->hotspot.y, CursorAlpha::premultiplied, s.shape);
    }
    // A new number even when the shape became invisible. The counter is shared by the session, so
    // shapes of two streams never carry the same number.
    s.shape_serial = ++shape_serials_;
    return true;
  }

  // The cursor is on the stream that last reported it visible.
  void publish_cursor(Stream& s) {
    // A stream may withdraw only its own cursor. If the pointer moves from stream A to B and B
    // reports first, A's late "hidden" must not hide it.
    if (s.cursor_visible) cursor_source_ = &s;
    else if (cursor_source_ == &s) cursor_source_ = nullptr;
    const Stream* src = cursor_source_;
    std::optional<std::pair<std::int32_t, std::int32_t>> desktop;
    if (src) desktop = cursor_on_desktop(src->cursor_x, src->cursor_y, {src->cast.x, src->cast.y, 0, 0});
    {
      std::lock_guard lock(ex_.mutex);
      CursorReport& r = ex_.cursor;
      r.visible = desktop.has_value();
      if (desktop) r.desktop = *desktop;
      r.has_shape = src && src->has_shape;
      // Moves leave the number alone, so the shape is copied under the lock only when it is new or
      // the cursor changed streams.
      if (src && r.shape_serial != src->shape_serial) {
        r.shape_serial = src->shape_serial;
        if (src->has_shape) r.shape = src->shape;  // keeps its storage once big enough
      }
      ++ex_.cursor_serial;
    }
    // Done after the lock is released. An empty position tells the holder that the cursor is on
    // none of the streams.
    if (cursor_) cursor_->set(desktop);
  }

  // A stream or the connection ended: while opening, the reason open_cast_grabber gives; once
  // recording, the end of the cast.
  void fail(const std::string& why) {
    std::lock_guard lock(ex_.mutex);
    // The first reason is kept, since one failure can set off others. wait_streaming() reads the
    // text, grab_view() only the closed flag.
    if (!ex_.failure) ex_.failure = k_failed + why;
    ex_.closed = true;
    ex_.cv.notify_all();
  }

  // Owned by CastGrabber, which declares it before the session so that it outlives it.
  Exchange& ex_;
  ScreenRect area_;
  int fd_;
  std::shared_ptr<CastCursor> cursor_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::unique_ptr<pw_context, Deleter<destroy_context>> context_;
  std::unique_ptr<pw_core, Deleter<disconnect_core>> core_;
  std::unique_ptr<pw_registry, Deleter<destroy_proxy>> registry_;
  spa_hook core_listener_{};
  spa_hook registry_listener_{};
  std::uint64_t shape_serials_ = 0;
  // Points into streams_; null while no stream shows the cursor.
  const Stream* cursor_source_ = nullptr;
};

// The recorder's side. It owns the exchange, the session and its thread; grab_view() takes the
// newest pictures under the lock and does the rest on members that the PipeWire thread does not
// touch.
class CastGrabber final : public FrameGrabber {
 public:
  CastGrabber(std::vector<CastStream> streams, ScreenRect area, bool draw_mouse, int fd,
              std::shared_ptr<CastCursor> cursor)
      : area_(area),
        draw_mouse_(draw_mouse),
        front_(streams.size()),
        took_(streams.size(), 0),
        session_(ex_, streams, area, fd, std::move(cursor)) {
    // Sized before the thread starts, because publish_picture() indexes both by stream without a
    // check.
    ex_.ready.resize(streams.size());
    ex_.fresh.assign(streams.size(), 0);
    thread_ = std::jthread([this](std::stop_token stop) { session_.run(stop); });
  }

  // Every stream streaming with a format, or why not.
  std::expected<void, std::string> wait_streaming() {
    std::unique_lock lock(ex_.mutex);
    // A failure also ends the wait, so it is looked at first below; done being false means the
    // time ran out.
    const bool done = ex_.cv.wait_for(lock, k_connect_timeout,
                                      [&] { return ex_.failure || ex_.streaming == front_.size(); });
    if (ex_.failure) return std::unexpected(*ex_.failure);
    if (!done) return std::unexpected(std::string(k_failed) + "no stream within 10 seconds");
    return {};
  }

  void wait_first_pictures() {
    std::unique_lock lock(ex_.mutex);
    // Running out of time is no error: a stream still without a picture leaves its part as it was,
    // black at first. A cast closed meanwhile is reported by the next grab_view().
    ex_.cv.wait_for(lock, k_first_picture_wait, [&] { return ex_.closed || ex_.seen == front_.size(); });
  }

  std::expected<FrameView, std::string> grab_view() override {
    bool took = false;
    {
      std::lock_guard lock(ex_.mutex);
      // Checked before the pictures, so one still waiting when the cast ends is not delivered.
      if (ex_.closed) return std::unexpected(k_cast_closed);
      for (std::size_t i = 0; i < front_.size(); ++i) {
        if (!ex_.fresh[i]) continue;
        // Has to come before the swap, while front_[0] still holds the picture last shown.
        if (direct_ && !ex_.ready[i].place.whole) leave_direct();
        // The recorder's old picture goes back in exchange, so its storage is reused for a later
        // conversion.
        std::swap(front_[i], ex_.ready[i]);
        ex_.fresh[i] = 0;
        took_[i] = 1;
        took = true;
      }
      if (ex_.cursor_serial != cursor_serial_) {
        cursor_serial_ = ex_.cursor_serial;
        const CursorReport& r = ex_.cursor;
        cursor_.visible = r.visible;
        cursor_.desktop = r.desktop;
        cursor_.has_shape = r.has_shape;
        // Copied only for a new number, so a moving cursor costs no pixel copy.
        if (r.has_shape && cursor_.shape_serial != r.shape_serial) cursor_.shape = r.shape;
        cursor_.shape_serial = r.shape_serial;
      }
    }

    const bool direct = front_.size() == 1 && front_[0].valid && front_[0].place.whole;
    std::uint8_t* image;
    std::size_t stride;
    if (direct) {
      image = front_[0].pixels.data();
      stride = std::size_t(front_[0].place.width) * 4;
      // A new picture is whole: no old cursor in it.
      if (took) underlay_ = CursorUnderlay{};
      else underlay_.restore(image, stride);
      direct_ = true;
    } else {
      // Starts black. After leave_direct() it is not empty, and the picture saved there is kept.
      if (frame_.empty()) frame_.assign(std::size_t(area_.width) * std::size_t(area_.height) * 4, 0);
      image = frame_.data();
      stride = std::size_t(area_.width) * 4;
      // Before the new pictures are copied in; afterwards it would put old background over fresh
      // pixels.
      underlay_.restore(image, stride);
      for (std::size_t i = 0; i < front_.size(); ++i) {
        // A stream with nothing new already has its last picture in frame_.
        if (!took_[i] || !front_[i].valid) continue;
        const StreamPlace& p = front_[i].place;
        copy_pixels(front_[i].pixels.data(), std::size_t(p.width) * 4,
                    image + std::size_t(p.dst_y) * stride + std::size_t(p.dst_x) * 4, stride, p.width, p.height);
      }
      direct_ = false;
    }

    // Cleared only now, because the copying above depends on it.
    std::fill(took_.begin(), took_.end(), 0);
    bool changed = first_ || took;
    first_ = false;
    const auto w = static_cast<std::uint32_t>(area_.width), h = static_cast<std::uint32_t>(area_.height);
    Painted now;
    if (draw_mouse_ && cursor_.visible && cursor_.has_shape) {
      const auto [rx, ry] = cursor_in_frame(cursor_.desktop, area_);
      if (const auto box = cursor_box(rx, ry, w, h, cursor_.shape)) {
        // Saved before painting and with the same arguments behind the box, so the kept pixels
        // hold no trace of this cursor and cover all of it.
        underlay_.save(image, stride, *box);
        paint_cursor(image, stride, w, h, rx, ry, cursor_.shape);
        now = Painted{true, rx, ry, cursor_.shape_serial};
      }
    }
    // Catches a cursor that moved, changed shape, appeared or vanished: when it leaves the frame,
    // now is the default and painted_ still says shown. Two hidden cursors compare equal.
    changed |= now != painted_;
    painted_ = now;

    FrameView v;
    v.data = image;
    v.stride = stride;
    v.width = w;
    v.height = h;
    v.changed = changed;
    return v;
  }

  const char* engine() const override { return "pipewire"; }

 private:
  struct Painted {
    bool shown = false;
    std::int32_t x = 0, y = 0;
    std::uint64_t shape = 0;
    bool operator==(const Painted&) const = default;
  };

  // The stream no longer fills the frame: the frame image starts as the last picture shown,
  // so what the stream leaves uncovered keeps what it was (under the exchange's lock, rare).
  void leave_direct() {
    Picture& last = front_[0];
    if (!last.valid) return;
    const std::size_t stride = std::size_t(last.place.width) * 4;
    // The last picture still has the cursor painted in; copied as it is, the cursor would stay in
    // frame_ for good.
    underlay_.restore(last.pixels.data(), stride);
    frame_.resize(std::size_t(area_.width) * std::size_t(area_.height) * 4);
    // The last picture was whole, so it covers the area and overwrites whatever frame_ held from
    // earlier.
    copy_pixels(last.pixels.data(), stride, frame_.data(), std::size_t(area_.width) * 4, area_.width, area_.height);
    direct_ = false;
  }

  ScreenRect area_;
  bool draw_mouse_;
  Exchange ex_;
  std::vector<Picture> front_;  // the recorder's pictures
  // Stays empty while one stream fills the frame, so that case needs no second image.
  std::vector<std::uint8_t> frame_;
  std::vector<char> took_;  // per stream: a new picture in this grab
  // Whether the last grab returned front_[0] itself instead of frame_.
  bool direct_ = false;
  bool first_ = true;
  CursorReport cursor_;
  std::uint64_t cursor_serial_ = 0;
  // Belongs to the image painted last, front_[0] or frame_; it must be restored or dropped before
  // the other one is used.
  CursorUnderlay underlay_;
  Painted painted_;
  Session session_;
  std::jthread thread_;  // last: stopped and joined before anything it uses goes
};

}  // namespace

// Fixes the area, starts the grabber and its thread, then blocks until the streams have a format
// and, for a short while, a first picture. An early return destroys the grabber, which stops and
// joins the thread.
std::expected<std::unique_ptr<FrameGrabber>, std::string> open_cast_grabber(const ScreenCast& cast,
                                                                            const CaptureTarget& target,
                                                                            bool draw_mouse,
                                                                            std::shared_ptr<CastCursor> cursor) {
  if (cast.streams.empty()) return std::unexpected(std::string(k_failed) + "the cast has no stream");
  std::vector<CastStream> streams = cast.streams;
  ScreenRect area;
  if (const auto* a = std::get_if<AreaTarget>(&target)) {
    area = {a->x, a->y, static_cast<std::int32_t>(a->width), static_cast<std::int32_t>(a->height)};
  } else {
    // A window is its stream, whole, from the frame's top-left.
    const auto& win = std::get<WindowTarget>(target);
    streams.resize(1);
    area = {streams[0].x, streams[0].y, static_cast<std::int32_t>(win.width), static_cast<std::int32_t>(win.height)};
  }
  // Also catches widths and heights too large for 32 signed bits, which turn negative in the casts
  // above.
  if (area.width <= 0 || area.height <= 0) return std::unexpected(std::string(k_failed) + "empty frame");
  init_pipewire_once();
  int fd = -1;
  if (cast.remote) {
    // The session gives its descriptor away, so it gets a duplicate and the cast keeps its own.
    // The 3 keeps clear of the standard streams; without a remote, fd stays -1 and the default
    // connection is used.
    fd = ::fcntl(cast.remote.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return std::unexpected(std::string(k_failed) + "cannot use the remote: " + std::strerror(errno));
  }
  // Without cursor metadata no shape would arrive, so drawing is switched off. From here the
  // descriptor is the session's to close.
  auto grabber = std::make_unique<CastGrabber>(std::move(streams), area, draw_mouse && cast.cursor_metadata, fd,
                                               std::move(cursor));
  if (auto r = grabber->wait_streaming(); !r) return std::unexpected(r.error());
  grabber->wait_first_pictures();
  return grabber;
}

}  // namespace tavrino::capture
