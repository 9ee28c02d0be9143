// H.264 through libx264's own API, so that the analysis can be made cheaper (and dearer again)
// between two frames with x264_encoder_reconfig while the stream stays one valid Main stream.
#include <stdint.h>  // x264.h needs it first
extern "C" {
#include <x264.h>
}
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <thread>
#include <vector>

#include "recorder/encoder_rules.hpp"
#include "recorder/video_encoder.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"

namespace tavrino::recorder {

namespace {

// Analysis levels from the quality of veryfast down to the cheapest that keeps CABAC and the
// deblocking filter; each costs clearly less than the one before. Only settings that
// x264_encoder_reconfig accepts in both directions: subme never reaches 0 (no way back from it),
// the reference count never exceeds the one opened with, and 8x8 transforms stay off (Main).
struct Level {
  int subme;
  int me;
  unsigned inter;  // partitions tried in P-frames
  unsigned intra;  // partitions tried in keyframes
  bool chroma_me;
  int me_range;
};
constexpr std::array<Level, 5> kLevels{{
    {2, X264_ME_HEX, X264_ANALYSE_I4x4 | X264_ANALYSE_PSUB16x16, X264_ANALYSE_I4x4, true, 16},  // veryfast
    {1, X264_ME_DIA, X264_ANALYSE_I4x4, X264_ANALYSE_I4x4, true, 16},                           // superfast
    {1, X264_ME_DIA, 0, X264_ANALYSE_I4x4, false, 16},
    {1, X264_ME_DIA, 0, 0, false, 8},
    {1, X264_ME_DIA, 0, 0, false, 4},
}};

constexpr std::uint64_t k1080p30 = 1920ULL * 1080 * 30;
constexpr std::uint64_t k1080p60 = 1920ULL * 1080 * 60;

// The level a recording starts at: veryfast holds 1080p30 on two cores; up to 1080p60 (and so
// 1440p30) superfast; beyond, one step cheaper still.
std::size_t opening_level(const VideoSettings& s) {
  const std::uint64_t rate = std::uint64_t(s.width) * std::uint64_t(s.height) * s.fps;
  return rate <= k1080p30 ? 0 : rate <= k1080p60 ? 1 : 2;
}

void apply(x264_param_t& p, const Level& l) {
  p.analyse.i_subpel_refine = l.subme;
  p.analyse.i_me_method = l.me;
  p.analyse.inter = l.inter;
  p.analyse.intra = l.intra;
  p.analyse.b_chroma_me = l.chroma_me;
  p.analyse.i_me_range = l.me_range;
  p.analyse.i_trellis = 0;
  p.analyse.b_mixed_references = 0;
  p.analyse.b_transform_8x8 = 0;
}

std::unexpected<std::string> fail(std::string_view what, int code) {
  return std::unexpected(util::error_code_text(what, static_cast<std::uint32_t>(code)));
}

// The CPUs this thread may run on, as x264 counts them for its own choice.
std::uint32_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::uint32_t>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

struct EncoderClose {
  void operator()(x264_t* e) const { x264_encoder_close(e); }
};

class X264Encoder final : public VideoEncoder {
 public:
  X264Encoder(std::unique_ptr<x264_t, EncoderClose> enc, std::vector<std::uint8_t> header, std::size_t first_level)
      : enc_(std::move(enc)), header_(std::move(header)), first_level_(first_level) {}

  const char* name() const override { return "libx264"; }
  std::span<const std::uint8_t> header() const override { return header_; }

  std::expected<void, std::string> encode(const Nv12View& picture, std::int64_t pts, const PacketSink& sink) override {
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    // x264 copies the planes into its own frame before encode returns; it never writes them.
    in.img.plane[0] = const_cast<std::uint8_t*>(picture.y);
    in.img.i_stride[0] = static_cast<int>(picture.y_stride);
    in.img.plane[1] = const_cast<std::uint8_t*>(picture.uv);
    in.img.i_stride[1] = static_cast<int>(picture.uv_stride);
    in.i_pts = pts;
    return step(&in, sink);
  }

  std::expected<void, std::string> flush(const PacketSink& sink) override {
    while (x264_encoder_delayed_frames(enc_.get()) > 0)
      if (auto r = step(nullptr, sink); !r) return r;
    return {};
  }

  int speed_steps() const override { return static_cast<int>(kLevels.size() - 1 - first_level_); }
  int speed() const override { return speed_; }

  int set_speed(int step) override {
    step = std::clamp(step, 0, speed_steps());
    if (step == speed_) return speed_;
    x264_param_t p;
    x264_encoder_parameters(enc_.get(), &p);
    apply(p, kLevels[first_level_ + static_cast<std::size_t>(step)]);
    if (x264_encoder_reconfig(enc_.get(), &p) == 0) speed_ = step;
    return speed_;
  }

 private:
  std::expected<void, std::string> step(x264_picture_t* in, const PacketSink& sink) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(enc_.get(), &nals, &count, in, &out);
    if (size < 0) return fail("x264_encoder_encode failed", size);
    if (size == 0 || count == 0) return {};
    // The NAL units of one frame lie one after another in one buffer.
    return sink(EncodedPacket{{nals[0].p_payload, static_cast<std::size_t>(size)}, out.i_pts, out.b_keyframe != 0});
  }

  std::unique_ptr<x264_t, EncoderClose> enc_;
  std::vector<std::uint8_t> header_;
  std::size_t first_level_;
  int speed_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<VideoEncoder>, std::string> open_x264_encoder(const VideoSettings& s) {
  if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2 || s.fps == 0 || s.fps > 1000)
    return fail("invalid video size or rate", -22);
  const std::size_t level = opening_level(s);
  x264_param_t p;
  // veryfast's look-ahead, weighted prediction and macroblock tree are worth their cost up to
  // 1080p30; above, superfast's opening (none of them) leaves the cycles to the analysis.
  if (x264_param_default_preset(&p, level == 0 ? "veryfast" : "superfast", nullptr) < 0)
    return fail("x264_param_default_preset failed", -1);
  p.i_log_level = X264_LOG_ERROR;
  p.i_width = s.width;
  p.i_height = s.height;
  p.i_csp = X264_CSP_NV12;
  p.i_fps_num = s.fps;
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = s.time_scale > 0 ? s.time_scale : s.fps;
  p.vui.i_sar_width = 1;
  p.vui.i_sar_height = 1;
  // Our NV12 is BT.601 studio range of sRGB screen content.
  p.vui.b_fullrange = 0;
  p.vui.i_colorprim = 1;   // BT.709
  p.vui.i_transfer = 13;   // IEC 61966-2-1
  p.vui.i_colmatrix = 6;   // SMPTE 170M
  p.i_keyint_max = static_cast<int>(s.fps);  // a keyframe, and so a fragment, every second
  // No B-frames: pts == dts, no reordering delay and no composition offsets to carry.
  p.i_bframe = 0;
  p.rc.i_rc_method = X264_RC_ABR;
  const int kbps = static_cast<int>(std::max<std::uint32_t>(1, s.bitrate / 1000));
  p.rc.i_bitrate = kbps;
  p.rc.i_vbv_max_bitrate = kbps;
  p.rc.i_vbv_buffer_size = 2 * kbps;
  // A short look-ahead in the calling thread: a few frames of delay, never a second of it.
  if (p.rc.i_lookahead > 5) p.rc.i_lookahead = 5;
  p.i_sync_lookahead = 0;
  p.b_repeat_headers = 0;  // the SPS and PPS go into the container's header
  p.b_annexb = 1;
  p.b_cabac = 1;
  apply(p, kLevels[level]);
  p.i_frame_reference = 1;
  // Every frame thread holds frames of its own: bounded, so memory does not grow with the
  // machine's cores.
  if (s.live) {
    const EncoderThreads threads =
        encoder_threads(usable_cores(), std::uint64_t(s.width) * std::uint64_t(s.height) * s.fps);
    p.i_threads = threads.frame_threads;
    p.i_lookahead_threads = threads.lookahead_threads;
  }
  if (x264_param_apply_profile(&p, "main") < 0) return fail("x264_param_apply_profile(main) failed", -1);

  // x264 starts its worker threads while it opens, and they take the priority of the thread that
  // opens it: open it from a thread a few steps nicer, so the encoder yields to capture under load
  // and a shortage shows as a growing queue, not as late grabs.
  x264_t* raw = nullptr;
  std::jthread([&] {
    util::name_this_thread(util::ThreadRole::encoder_open);
    util::lower_this_thread_priority(k_encoder_niceness);
    raw = x264_encoder_open(&p);
  }).join();
  if (!raw) return fail("x264_encoder_open failed", -1);
  std::unique_ptr<x264_t, EncoderClose> enc(raw);

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(enc.get(), &nals, &count) < 0) return fail("x264_encoder_headers failed", -1);
  std::vector<std::uint8_t> header;
  for (int i = 0; i < count; ++i)
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
      header.insert(header.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  return std::make_unique<X264Encoder>(std::move(enc), std::move(header), level);
}

}  // namespace tavrino::recorder
