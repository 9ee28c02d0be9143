// H.264 on the GPU through libavcodec's h264_vaapi: each NV12 picture is uploaded to a surface
// and encoded there. No speed steps: the hardware's speed does not depend on our settings.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "recorder/ffmpeg_holders.hpp"
#include "recorder/video_encoder.hpp"

namespace tavrino::recorder {

namespace {

std::unexpected<std::string> fail(int err) { return std::unexpected(ff::error_text(err)); }

// Keeps one software frame, one surface frame and one packet and reuses them for each picture, so
// calls must not overlap. open_vaapi_encoder fills the members, which must be complete before
// encode() or header() is called.
class VaapiEncoder final : public VideoEncoder {
 public:
  const char* name() const override { return "h264_vaapi"; }
  std::span<const std::uint8_t> header() const override {
    if (!ctx_->extradata) return {};
    return {ctx_->extradata, static_cast<std::size_t>(ctx_->extradata_size)};
  }

  std::expected<void, std::string> encode(const Nv12View& picture, std::int64_t pts, const PacketSink& sink) override {
    // The upload reads the caller's planes in place.
    AVFrame* src = sw_.get();
    // The const_cast only satisfies AVFrame's field types; the upload reads from these planes. sw_
    // owns no pixels, so its pointers are set afresh for each picture and mean nothing after the
    // call.
    src->data[0] = const_cast<std::uint8_t*>(picture.y);
    src->linesize[0] = static_cast<int>(picture.y_stride);
    src->data[1] = const_cast<std::uint8_t*>(picture.uv);
    src->linesize[1] = static_cast<int>(picture.uv_stride);
    // Gives up our hold on the previous surface, so that the pool can hand it out again once the
    // encoder has released it too.
    av_frame_unref(hw_.get());
    if (int r = av_hwframe_get_buffer(frames_.get(), hw_.get(), 0); r < 0) return fail(r);
    if (int r = av_hwframe_transfer_data(hw_.get(), src, 0); r < 0) return fail(r);
    // The time goes on the surface frame, the one the codec sees, and has to follow the unref
    // above, which resets it.
    hw_->pts = pts;
    return send(hw_.get(), sink);
  }

  // A null frame starts draining: send() then delivers what is left until AVERROR_EOF, and the
  // codec takes no further pictures.
  std::expected<void, std::string> flush(const PacketSink& sink) override { return send(nullptr, sink); }

  ff::CodecContextPtr ctx_;
  ff::BufferPtr device_, frames_;
  ff::FramePtr sw_, hw_;
  ff::PacketPtr pkt_;

 private:
  // One frame in, then packets out until none is ready. EAGAIN (more input wanted) and EOF
  // (drained) both end the call as success. Emptying the codec each time keeps the next
  // avcodec_send_frame from being refused for unread output.
  std::expected<void, std::string> send(const AVFrame* frame, const PacketSink& sink) {
    if (int r = avcodec_send_frame(ctx_.get(), frame); r < 0) return fail(r);
    for (;;) {
      int r = avcodec_receive_packet(ctx_.get(), pkt_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return fail(r);
      auto sent = sink(EncodedPacket{{pkt_->data, static_cast<std::size_t>(pkt_->size)}, pkt_->pts,
                                     (pkt_->flags & AV_PKT_FLAG_KEY) != 0});
      // The sink's span points into pkt_, so the release must wait until the sink returns; it
      // comes before the error check so that a failed sink leaves no packet held.
      av_packet_unref(pkt_.get());
      if (!sent) return sent;
    }
  }
};

}  // namespace

std::string find_render_node() {
  std::error_code ec;
  std::vector<std::string> nodes;
  // With the error_code form, a missing /dev/dri gives an empty loop, and so an empty result,
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD")) nodes.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes the choice repeatable, with renderD128 ahead of
  // renderD129.
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string() : nodes.front();
}

std::expected<std::unique_ptr<VideoEncoder>, std::string> open_vaapi_encoder(const VideoSettings& s,
                                                                             const std::string& render_node) {
  if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2 || s.fps == 0 || s.fps > 1000)
    return fail(AVERROR(EINVAL));
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (!codec) return fail(AVERROR_ENCODER_NOT_FOUND);
  auto e = std::make_unique<VaapiEncoder>();
  e->pkt_.reset(av_packet_alloc());
  e->sw_.reset(av_frame_alloc());
  e->hw_.reset(av_frame_alloc());
  e->ctx_.reset(avcodec_alloc_context3(codec));
  if (!e->pkt_ || !e->sw_ || !e->hw_ || !e->ctx_) return fail(AVERROR(ENOMEM));
  e->sw_->format = AV_PIX_FMT_NV12;
  e->sw_->width = s.width;
  e->sw_->height = s.height;

  AVBufferRef* device = nullptr;
  if (int r = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, render_node.c_str(), nullptr, 0); r < 0)
    return fail(r);
  // Ownership passes to the encoder at once, so each later error return frees the device.
  e->device_.reset(device);
  e->frames_.reset(av_hwframe_ctx_alloc(device));
  if (!e->frames_) return fail(AVERROR(ENOMEM));
  // These fields describe the surface pool and must be set before av_hwframe_ctx_init, which reads
  // them.
  auto* frames = reinterpret_cast<AVHWFramesContext*>(e->frames_->data);
  frames->format = AV_PIX_FMT_VAAPI;
  frames->sw_format = AV_PIX_FMT_NV12;
  frames->width = s.width;
  frames->height = s.height;
  frames->initial_pool_size = 16;
  if (int r = av_hwframe_ctx_init(e->frames_.get()); r < 0) return fail(r);

  AVCodecContext* c = e->ctx_.get();
  const int rate = static_cast<int>(s.fps);
  c->width = s.width;
  c->height = s.height;
  // Without a time_scale one tick is one frame slot, 1/30 s at 30 fps.
  c->time_base = AVRational{1, s.time_scale > 0 ? static_cast<int>(s.time_scale) : rate};
  c->framerate = AVRational{rate, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->field_order = AV_FIELD_PROGRESSIVE;
  c->profile = FF_PROFILE_H264_MAIN;
  c->bit_rate = s.bitrate;
  c->rc_max_rate = s.bitrate;
  // Two seconds' worth at the maximum rate, 14,000,000 bits for 7,000,000, capped because the
  // field is an int.
  c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(2LL * s.bitrate, INT32_MAX));
  c->gop_size = rate;
  c->max_b_frames = 0;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_IEC61966_2_1;
  // Asks for the SPS and PPS in extradata, where header() reads them.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->pix_fmt = AV_PIX_FMT_VAAPI;
  // The codec context gets a reference of its own, and needs it before avcodec_open2, since its
  // input format is VA-API surfaces.
  c->hw_frames_ctx = av_buffer_ref(e->frames_.get());
  if (!c->hw_frames_ctx) return fail(AVERROR(ENOMEM));
  if (int r = avcodec_open2(c, codec, nullptr); r < 0) return fail(r);
  return e;
}

}  // namespace tavrino::recorder
