#include "recorder/mp4_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder/ffmpeg_holders.hpp"
#include "recorder/movie_header.hpp"
#include "util/text.hpp"

namespace tavrino::recorder {

namespace {

constexpr AVRational kHundredNs{1, 10'000'000};
constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;
constexpr std::int64_t kAudioBitrate = 192000;

struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
// The mp4 muxer is not AVFMT_NOFILE, so the AVIO context is always ours to close.
struct OutputFree {
  void operator()(AVFormatContext* f) const {
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct Dictionary {
  AVDictionary* d = nullptr;
  ~Dictionary() { av_dict_free(&d); }
};

using ff::BufferPtr;
using ff::CodecContextPtr;
using ff::FramePtr;
using ff::PacketPtr;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

std::string av_error_text(int err) { return ff::error_text(err); }

std::unexpected<std::string> fail(std::string_view prefix, int err) {
  return std::unexpected(std::string(prefix) + av_error_text(err));
}

}  // namespace

struct Mp4Writer::Impl {
  OutputPtr out;
  std::unique_ptr<VideoEncoder> venc;
  CodecContextPtr aenc;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  FramePtr aframe;  // one encoder frame of planar float
  PacketPtr pkt;
  // The last video packet, held until the next one gives its duration.
  PacketPtr held;
  bool holding = false;
  FifoPtr fifo;
  std::vector<float> left, right;  // de-interleaved chunk on its way into the fifo

  std::int32_t width = 0, height = 0;
  std::uint32_t fps = 0;
  std::uint32_t time_scale = 0;  // video ticks per second: fps unless opened with finer ones
  std::int64_t last_vpts = AV_NOPTS_VALUE;
  std::int64_t last_duration = 1;  // of the last frame given, in frame slots

  std::int64_t audio_next_pts = 0;  // in 1/48000, of the next sample to leave the fifo
  std::string file;
  double end_seconds = 0;  // the latest end of a packet written, of either track

  // Every packet reaches the file through here.
  int write_packet(AVStream* st, AVPacket* p) {
    if (p->pts != AV_NOPTS_VALUE)
      end_seconds = std::max(end_seconds, static_cast<double>(p->pts + p->duration) * av_q2d(st->time_base));
    return av_interleaved_write_frame(out.get(), p);  // takes the packet's reference
  }

  std::expected<void, std::string> send(AVCodecContext* enc, AVStream* st, const AVFrame* frame,
                                        std::string_view prefix);
  std::expected<void, std::string> encode_fifo(bool drain, std::string_view prefix);
  // Errors without a step prefix: the caller adds its own.
  std::expected<void, std::string> take_video(const EncodedPacket& p);
  std::expected<void, std::string> write_held(std::int64_t duration);
};

Mp4Writer::Mp4Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Mp4Writer::~Mp4Writer() = default;
bool Mp4Writer::has_audio() const { return impl_ && impl_->aenc != nullptr; }
std::int32_t Mp4Writer::width() const { return impl_->width; }
std::int32_t Mp4Writer::height() const { return impl_->height; }
std::uint32_t Mp4Writer::fps() const { return impl_->fps; }
const char* Mp4Writer::video_encoder() const { return impl_->venc->name(); }
int Mp4Writer::video_speed_steps() const { return impl_->venc->speed_steps(); }
int Mp4Writer::video_speed() const { return impl_->venc->speed(); }
int Mp4Writer::set_video_speed(int step) { return impl_->venc->set_speed(step); }

// The held packet lasts until this one starts; this one is held in its place.
std::expected<void, std::string> Mp4Writer::Impl::take_video(const EncodedPacket& p) {
  if (holding)
    if (auto r = write_held(std::max<std::int64_t>(1, p.pts - held->pts)); !r) return r;
  if (int r = av_new_packet(held.get(), static_cast<int>(p.data.size())); r < 0) return fail("", r);
  std::memcpy(held->data, p.data.data(), p.data.size());
  held->pts = held->dts = p.pts;
  if (p.keyframe) held->flags |= AV_PKT_FLAG_KEY;
  holding = true;
  return {};
}

std::expected<void, std::string> Mp4Writer::Impl::write_held(std::int64_t duration) {
  holding = false;
  held->duration = duration;
  av_packet_rescale_ts(held.get(), AVRational{1, static_cast<int>(time_scale)}, vst->time_base);
  held->stream_index = vst->index;
  if (int r = write_packet(vst, held.get()); r < 0) {
    av_packet_unref(held.get());
    return fail("", r);
  }
  return {};
}

std::expected<void, std::string> Mp4Writer::Impl::send(AVCodecContext* enc, AVStream* st, const AVFrame* frame,
                                                       std::string_view prefix) {
  int r = avcodec_send_frame(enc, frame);
  if (r < 0) return fail(prefix, r);
  for (;;) {
    r = avcodec_receive_packet(enc, pkt.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return fail(prefix, r);
    av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    r = write_packet(st, pkt.get());
    if (r < 0) return fail(prefix, r);
  }
}

// Encodes every whole frame in the fifo; with `drain`, the remainder too as a short last frame
// (or padded with silence for an encoder that cannot take one).
std::expected<void, std::string> Mp4Writer::Impl::encode_fifo(bool drain, std::string_view prefix) {
  const int frame_size = aenc->frame_size;
  for (;;) {
    const int available = av_audio_fifo_size(fifo.get());
    if (available <= 0 || (available < frame_size && !drain)) return {};
    const int n = std::min(available, frame_size);
    if (int r = av_frame_make_writable(aframe.get()); r < 0) return fail(prefix, r);
    if (int r = av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(aframe->data), n); r < 0)
      return fail(prefix, r);
    aframe->nb_samples = frame_size;
    if (n < frame_size) {
      if (aenc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)
        aframe->nb_samples = n;
      else
        av_samples_set_silence(aframe->data, n, frame_size - n, kAudioChannels, AV_SAMPLE_FMT_FLTP);
    }
    aframe->pts = audio_next_pts;
    audio_next_pts += n;
    if (auto sent = send(aenc.get(), ast, aframe.get(), prefix); !sent) return sent;
  }
}

namespace {

using ImplPtr = std::unique_ptr<Mp4Writer::Impl>;

std::expected<void, std::string> open_video(Mp4Writer::Impl& w, std::uint32_t fps, std::uint32_t bitrate,
                                            std::uint32_t time_scale, bool live, const std::string& render_node) {
  // 4:2:0 needs even sizes.
  if (w.width <= 0 || w.height <= 0 || w.width % 2 || w.height % 2 || fps == 0 || fps > 1000 ||
      time_scale > 1'000'000)
    return fail("SetInputMediaType(NV12) failed: ", AVERROR(EINVAL));
  w.fps = fps;
  w.time_scale = time_scale > 0 ? time_scale : fps;
  const VideoSettings settings{w.width, w.height, fps, bitrate, w.time_scale == fps ? 0 : w.time_scale, live};
  auto enc = render_node.empty() ? open_x264_encoder(settings) : open_vaapi_encoder(settings, render_node);
  if (!enc) return std::unexpected("open video encoder failed: " + enc.error());
  w.venc = std::move(*enc);

  w.vst = avformat_new_stream(w.out.get(), nullptr);
  if (!w.vst) return fail("AddStream(video) failed: ", AVERROR(ENOMEM));
  AVCodecParameters* par = w.vst->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->format = AV_PIX_FMT_YUV420P;
  par->width = w.width;
  par->height = w.height;
  par->profile = FF_PROFILE_H264_MAIN;
  par->bit_rate = bitrate;
  par->sample_aspect_ratio = AVRational{1, 1};
  par->field_order = AV_FIELD_PROGRESSIVE;
  // Our NV12 is BT.601 studio range of sRGB screen content.
  par->color_range = AVCOL_RANGE_MPEG;
  par->color_space = AVCOL_SPC_SMPTE170M;
  par->color_primaries = AVCOL_PRI_BT709;
  par->color_trc = AVCOL_TRC_IEC61966_2_1;
  // The SPS and PPS in Annex B form; the muxer turns them into the avcC box and the packets'
  // start codes into lengths.
  const auto header = w.venc->header();
  if (!header.empty()) {
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return fail("AddStream(video) failed: ", AVERROR(ENOMEM));
    std::memcpy(par->extradata, header.data(), header.size());
    par->extradata_size = static_cast<int>(header.size());
  }
  w.vst->time_base = AVRational{1, static_cast<int>(w.time_scale)};
  w.vst->avg_frame_rate = AVRational{static_cast<int>(fps), 1};
  w.vst->sample_aspect_ratio = par->sample_aspect_ratio;
  w.held.reset(av_packet_alloc());
  if (!w.held) return fail("open video encoder failed: ", AVERROR(ENOMEM));
  return {};
}

std::expected<void, std::string> open_audio(Mp4Writer::Impl& w) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return fail("SetInputMediaType(PCM) failed: ", AVERROR_ENCODER_NOT_FOUND);
  w.ast = avformat_new_stream(w.out.get(), nullptr);
  if (!w.ast) return fail("AddStream(audio) failed: ", AVERROR(ENOMEM));
  w.aenc.reset(avcodec_alloc_context3(codec));
  if (!w.aenc) return fail("SetInputMediaType(PCM) failed: ", AVERROR(ENOMEM));

  AVCodecContext* c = w.aenc.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kAudioRate;
  av_channel_layout_default(&c->ch_layout, kAudioChannels);
  c->bit_rate = kAudioBitrate;
  c->profile = FF_PROFILE_AAC_LOW;
  c->time_base = AVRational{1, kAudioRate};
  if (w.out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int r = avcodec_open2(c, codec, nullptr); r < 0) return fail("SetInputMediaType(PCM) failed: ", r);
  if (int r = avcodec_parameters_from_context(w.ast->codecpar, c); r < 0)
    return fail("SetInputMediaType(PCM) failed: ", r);
  w.ast->time_base = c->time_base;

  w.aframe.reset(av_frame_alloc());
  if (!w.aframe) return fail("SetInputMediaType(PCM) failed: ", AVERROR(ENOMEM));
  w.aframe->format = AV_SAMPLE_FMT_FLTP;
  w.aframe->sample_rate = kAudioRate;
  w.aframe->nb_samples = c->frame_size;
  if (int r = av_channel_layout_copy(&w.aframe->ch_layout, &c->ch_layout); r < 0)
    return fail("SetInputMediaType(PCM) failed: ", r);
  if (int r = av_frame_get_buffer(w.aframe.get(), 0); r < 0) return fail("SetInputMediaType(PCM) failed: ", r);
  w.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kAudioChannels, 4 * c->frame_size));
  if (!w.fifo) return fail("SetInputMediaType(PCM) failed: ", AVERROR(ENOMEM));
  return {};
}

std::expected<ImplPtr, std::string> open_attempt(const std::filesystem::path& path, std::int32_t width,
                                                 std::int32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                                 bool has_audio, std::uint32_t time_scale, bool live,
                                                 const std::string& render_node) {
  auto w = std::make_unique<Mp4Writer::Impl>();
  w->width = width;
  w->height = height;
  const std::string file = path.string();
  w->file = file;

  AVFormatContext* out = nullptr;
  if (int r = avformat_alloc_output_context2(&out, nullptr, "mp4", file.c_str()); r < 0)
    return fail("SinkWriter BeginWriting failed: ", r);
  w->out.reset(out);
  // Each finished fragment goes to the file at once, not when the AVIO buffer fills.
  w->out->flush_packets = 1;

  w->pkt.reset(av_packet_alloc());
  if (!w->pkt) return fail("open video encoder failed: ", AVERROR(ENOMEM));
  if (auto r = open_video(*w, fps, bitrate, time_scale, live, render_node); !r) return std::unexpected(r.error());
  if (has_audio)
    if (auto r = open_audio(*w); !r) return std::unexpected(r.error());

  if (int r = avio_open(&w->out->pb, file.c_str(), AVIO_FLAG_WRITE); r < 0)
    return fail("SinkWriter BeginWriting failed: ", r);
  // Fragmented: a moov without samples, then a moof+mdat per keyframe (a second), each reaching
  // the file as it is cut, so a file cut off at any point plays up to its last whole fragment.
  // delay_moov holds the moov back to the first cut, when the tracks' start times are known: the
  // AAC priming (negative audio timestamps) then goes into an edit list instead of shifting every
  // track, which would stretch the first video frame. The trailer adds the mfra index; readers
  // take the whole duration from it and the fragments.
  Dictionary opts;
  av_dict_set(&opts.d, "movflags", "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
  if (int r = avformat_write_header(w->out.get(), &opts.d); r < 0) return fail("SinkWriter BeginWriting failed: ", r);
  return w;
}

}  // namespace

std::expected<void, std::string> ensure_media_runtime() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    // FFmpeg 5 needs no registration; only keep the libraries' chatter off stderr.
    av_log_set_level(AV_LOG_ERROR);
    outcome = {};
  });
  return outcome;
}

std::expected<std::unique_ptr<Mp4Writer>, std::string> open_writer(const std::filesystem::path& path, std::int32_t width,
                                                                   std::int32_t height, std::uint32_t fps,
                                                                   std::uint32_t bitrate, bool has_audio,
                                                                   std::uint32_t time_scale, bool live) {
  if (auto r = ensure_media_runtime(); !r) return std::unexpected(r.error());
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(util::errno_text(ec.value()));
  }
  const std::string node = find_render_node();
  std::expected<ImplPtr, std::string> impl = std::unexpected(std::string());
  if (!node.empty()) impl = open_attempt(path, width, height, fps, bitrate, has_audio, time_scale, live, node);
  // Any failure of the hardware encoder: libx264, and only its outcome counts.
  if (!impl) impl = open_attempt(path, width, height, fps, bitrate, has_audio, time_scale, live, {});
  if (!impl) return std::unexpected(impl.error());
  return std::make_unique<Mp4Writer>(std::move(*impl));
}

std::expected<void, std::string> write_video(Mp4Writer& writer, const Nv12View& picture, std::int64_t sample_time,
                                             std::int64_t duration) {
  Mp4Writer::Impl& w = *writer.impl_;
  constexpr std::string_view prefix = "WriteSample(video) failed: ";
  if (!picture.y || !picture.uv || picture.y_stride < static_cast<std::size_t>(w.width) ||
      picture.uv_stride < static_cast<std::size_t>(w.width))
    return fail(prefix, AVERROR(EINVAL));
  const AVRational slot{1, static_cast<int>(w.time_scale)};
  std::int64_t pts = av_rescale_q(sample_time, kHundredNs, slot);
  // Two times rounding to the same frame slot would be refused by the encoder.
  if (w.last_vpts != AV_NOPTS_VALUE && pts <= w.last_vpts) pts = w.last_vpts + 1;
  w.last_vpts = pts;
  w.last_duration = std::max<std::int64_t>(1, av_rescale_q(duration, kHundredNs, slot));
  auto r = w.venc->encode(picture, pts, [&](const EncodedPacket& p) { return w.take_video(p); });
  if (!r) return std::unexpected(std::string(prefix) + r.error());
  return {};
}

std::expected<void, std::string> write_video(Mp4Writer& writer, const std::uint8_t* nv12, std::size_t len,
                                             std::int64_t sample_time, std::int64_t duration) {
  const auto width = static_cast<std::size_t>(writer.width());
  const auto height = static_cast<std::size_t>(writer.height());
  if (!nv12 || len < width * height * 3 / 2) return fail("WriteSample(video) failed: ", AVERROR(EINVAL));
  return write_video(writer, Nv12View{nv12, width, nv12 + width * height, width}, sample_time, duration);
}

std::expected<void, std::string> write_audio(Mp4Writer& writer, const std::int16_t* samples, std::size_t count) {
  Mp4Writer::Impl& w = *writer.impl_;
  const std::size_t frames = count / kAudioChannels;
  if (!w.aenc || frames == 0 || !samples) return {};
  // The audio track starts where the video does, at 0, and from then on counts samples: sound
  // that comes in chunks of any size (the first ones may be empty) cannot drift from its samples.
  if (w.left.size() < frames) {
    w.left.resize(frames);
    w.right.resize(frames);
  }
  for (std::size_t i = 0; i < frames; ++i) {
    w.left[i] = static_cast<float>(samples[2 * i]) * (1.0f / 32768.0f);
    w.right[i] = static_cast<float>(samples[2 * i + 1]) * (1.0f / 32768.0f);
  }
  float* planes[2] = {w.left.data(), w.right.data()};
  if (int r = av_audio_fifo_write(w.fifo.get(), reinterpret_cast<void**>(planes), static_cast<int>(frames));
      r < 0)
    return fail("WriteSample(audio) failed: ", r);
  return w.encode_fifo(false, "WriteSample(audio) failed: ");
}

std::expected<void, std::string> finalize(std::unique_ptr<Mp4Writer> writer) {
  if (!writer || !writer->impl_) return {};
  std::unique_ptr<Mp4Writer::Impl> w = std::move(writer->impl_);
  writer.reset();
  std::expected<void, std::string> result;
  auto keep_first = [&](std::expected<void, std::string> r) {
    if (!r && result) result = std::move(r);
  };
  keep_first([&]() -> std::expected<void, std::string> {
    constexpr std::string_view prefix = "SinkWriter Finalize failed: ";
    auto r = w->venc->flush([&](const EncodedPacket& p) { return w->take_video(p); });
    if (r && w->holding) r = w->write_held(w->last_duration);
    if (!r) return std::unexpected(std::string(prefix) + r.error());
    return {};
  }());
  if (w->aenc) {
    keep_first(w->encode_fifo(true, "SinkWriter Finalize failed: "));
    keep_first(w->send(w->aenc.get(), w->ast, nullptr, "SinkWriter Finalize failed: "));
  }
  if (int r = av_write_trailer(w->out.get()); r < 0) keep_first(fail("SinkWriter Finalize failed: ", r));
  if (int r = avio_closep(&w->out->pb); r < 0) keep_first(fail("SinkWriter Finalize failed: ", r));
  // Readers that stream the file (a player fed over HTTP) see only the movie header, not the
  // index at the end: give the header the length. The file plays the same without it, so a
  // failure here changes nothing.
  if (result) (void)declare_movie_duration(w->file, w->end_seconds);
  return result;
}

}  // namespace tavrino::recorder
