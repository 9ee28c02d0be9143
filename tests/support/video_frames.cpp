/*
 * Decodes the best video stream of a file with FFmpeg and hands each picture, converted to packed
 * 24-bit RGB, to a callback. Packets of that stream go to the decoder one by one; after each, a
 * drain step takes out the frames that are ready, and a closing null packet brings out those still
 * held back. One RgbFrame is refilled for each picture, so a callback that needs the pixels later
 * must copy them. The FFmpeg objects sit in unique_ptrs, which release them on early error returns
 * too.
 */
#include "support/video_frames.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace tavrino::test {

namespace {

std::string av_text(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(e, buf, sizeof buf);
  return buf;
}

// FFmpeg's free functions take the address of a pointer to null it; here that is the parameter, a
// copy.
struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

std::expected<int, std::string> for_each_video_frame(const std::filesystem::path& file,
                                                     const std::function<void(const RgbFrame&)>& visit) {
  AVFormatContext* raw = nullptr;
  // When opening fails there is no context left to close, so ownership is taken only afterwards.
  if (int e = avformat_open_input(&raw, file.c_str(), nullptr, nullptr); e < 0) return std::unexpected(av_text(e));
  std::unique_ptr<AVFormatContext, FormatClose> fmt(raw);
  if (int e = avformat_find_stream_info(fmt.get(), nullptr); e < 0) return std::unexpected(av_text(e));
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return std::unexpected("no video stream");
  const AVStream* st = fmt->streams[stream];
  std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(dec.get(), st->codecpar);
  if (int e = avcodec_open2(dec.get(), codec, nullptr); e < 0) return std::unexpected(av_text(e));

  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<SwsContext, SwsFree> sws;
  RgbFrame out;
  int count = 0;
  auto drain = [&]() -> std::expected<void, std::string> {
    for (;;) {
      int e = avcodec_receive_frame(dec.get(), frame.get());
      // EAGAIN asks for another packet and EOF follows the final flush; both end a drain normally.
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return {};
      if (e < 0) return std::unexpected(av_text(e));
      out.width = frame->width;
      out.height = frame->height;
      // The converter writes whole vectors: rows aligned, and room after the last one.
      out.stride = FFALIGN(out.width * 3, 64);
      // A width of 100 needs 300 bytes, which align to a stride of 320, so readers must step by
      // stride, not width * 3.
      out.rgb.resize(static_cast<std::size_t>(out.stride) * (out.height + 1));
      // The call either returns the old context or frees it and makes another, so the unique_ptr
      // must let go first or it would be freed twice.
      sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
      if (!sws) return std::unexpected("no pixel conversion");
      const int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
      // Only frames tagged BT.709 use that matrix; other tags, and none, take BT.601.
      const int* coefficients = sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
      sws_setColorspaceDetails(sws.get(), coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                               1 << 16);
      std::uint8_t* planes[1] = {out.rgb.data()};
      const int strides[1] = {out.stride};
      sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
      const std::int64_t ts = frame->best_effort_timestamp;
      // In a time base of 1/90000, timestamp 3600 becomes 40 ms.
      out.pts_ms = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * av_q2d(st->time_base) * 1000.0;
      visit(out);
      ++count;
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      if (int e = avcodec_send_packet(dec.get(), packet.get()); e < 0 && e != AVERROR(EAGAIN)) {
        av_packet_unref(packet.get());
        return std::unexpected(av_text(e));
      }
      if (auto r = drain(); !r) return std::unexpected(r.error());
    }
    av_packet_unref(packet.get());
  }
  // A null packet starts the flush.
  avcodec_send_packet(dec.get(), nullptr);
  if (auto r = drain(); !r) return std::unexpected(r.error());
  return count;
}

}  // namespace tavrino::test
