#include "editor_engine/video_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <limits>

#include "editor_engine/editor_rules.hpp"
#include "recorder/ffmpeg_holders.hpp"
#include "recorder/mp4_writer.hpp"

namespace tavrino::editor {

namespace ff = recorder::ff;

namespace {

constexpr AVRational kHundredNs{1, static_cast<int>(k_units_per_second)};

struct InputClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

std::string fail_text(std::string_view prefix, int err) { return std::string(prefix) + ff::error_text(err); }

std::int64_t frame_duration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return f->duration;
#else
  return f->pkt_duration;
#endif
}

// The file, opened as a local file whatever characters its name holds (never as a URL).
std::expected<InputPtr, int> open_input(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  const std::string url = "file:" + path.string();
  if (int err = avformat_open_input(&raw, url.c_str(), nullptr, nullptr); err < 0) return std::unexpected(err);
  InputPtr fmt(raw);
  if (int err = avformat_find_stream_info(fmt.get(), nullptr); err < 0) return std::unexpected(err);
  return fmt;
}

int first_stream(const AVFormatContext* fmt, AVMediaType type) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    // Cover art shows up as a one-picture video stream; it is not the clip.
    if (s->codecpar->codec_type == type && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

// Only `keep` is demuxed; packets of every other stream are dropped by the demuxer.
void discard_others(AVFormatContext* fmt, int keep) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = static_cast<int>(i) == keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

std::expected<ff::CodecContextPtr, int> open_decoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::unexpected(AVERROR_DECODER_NOT_FOUND);
  ff::CodecContextPtr dec(avcodec_alloc_context3(codec));
  if (!dec) return std::unexpected(AVERROR(ENOMEM));
  if (int err = avcodec_parameters_to_context(dec.get(), stream->codecpar); err < 0) return std::unexpected(err);
  dec->pkt_timebase = stream->time_base;
  dec->thread_count = 0;  // as many as the machine has
  if (int err = avcodec_open2(dec.get(), codec, nullptr); err < 0) return std::unexpected(err);
  return dec;
}

AVChannelLayout input_layout(const AVChannelLayout& declared) {
  AVChannelLayout layout{};
  if (declared.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(&declared)) {
    av_channel_layout_copy(&layout, &declared);
  } else {
    av_channel_layout_default(&layout, declared.nb_channels);
  }
  return layout;
}

// A resampler from the given input to s16 stereo 48 kHz.
std::expected<SwrPtr, int> make_resampler(const AVChannelLayout& in_layout, int in_format, int in_rate) {
  if (in_layout.nb_channels <= 0 || in_rate <= 0 || in_format < 0) return std::unexpected(AVERROR(EINVAL));
  AVChannelLayout in = input_layout(in_layout);
  AVChannelLayout out{};
  av_channel_layout_default(&out, k_audio_channels);
  SwrContext* raw = nullptr;
  int err = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, k_audio_rate, &in,
                                static_cast<AVSampleFormat>(in_format), in_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  SwrPtr swr(raw);
  if (err < 0) return std::unexpected(err);
  if ((err = swr_init(swr.get())) < 0) return std::unexpected(err);
  return swr;
}

// One stream read through its own demuxer and decoder.
struct StreamReader {
  InputPtr fmt;
  int index = -1;
  ff::CodecContextPtr dec;
  ff::PacketPtr packet{av_packet_alloc()};
  ff::FramePtr frame{av_frame_alloc()};
  bool flushed = false;  // the decoder was told the stream ended
  bool finished = false;
  bool held = false;  // `frame` was decoded ahead (by a seek) and is the next one to deliver

  // Decodes the next frame into `frame`: true, or false at the end of the stream.
  std::expected<bool, int> next() {
    if (!packet || !frame) return std::unexpected(AVERROR(ENOMEM));
    if (held) {
      held = false;
      return true;
    }
    av_frame_unref(frame.get());
    while (!finished) {
      int err = avcodec_receive_frame(dec.get(), frame.get());
      if (err == 0) return true;
      if (err == AVERROR_EOF) {
        finished = true;
        break;
      }
      if (err != AVERROR(EAGAIN)) return std::unexpected(err);
      // The decoder wants input.
      for (;;) {
        err = av_read_frame(fmt.get(), packet.get());
        if (err == AVERROR_EOF) {
          if (!flushed) {
            flushed = true;
            if ((err = avcodec_send_packet(dec.get(), nullptr)) < 0 && err != AVERROR_EOF) return std::unexpected(err);
          }
          break;
        }
        if (err < 0) return std::unexpected(err);
        if (packet->stream_index != index) {
          av_packet_unref(packet.get());
          continue;
        }
        err = avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
        if (err < 0 && err != AVERROR(EAGAIN)) return std::unexpected(err);
        break;
      }
    }
    return false;
  }

  // The frame's presentation time in 100-ns units from `origin` (100-ns units).
  std::int64_t frame_time(std::int64_t origin, std::int64_t fallback) const {
    const std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return fallback;
    return av_rescale_q(pts, fmt->streams[index]->time_base, kHundredNs) - origin;
  }
  // After the demuxer has moved: nothing of the old position stays in the decoder.
  void restart_decoding() {
    avcodec_flush_buffers(dec.get());
    av_frame_unref(frame.get());
    flushed = finished = held = false;
  }

  std::int64_t frame_duration_units() const {
    const std::int64_t d = frame_duration(frame.get());
    return d > 0 ? av_rescale_q(d, fmt->streams[index]->time_base, kHundredNs) : 0;
  }
};

// One libswscale conversion of decoded pictures to a packed RGB format and size, rebuilt only
// when the input or the output changes.
struct PictureConverter {
  SwsPtr sws;
  int in_w = 0, in_h = 0, in_format = -1;  // the input the context was made for
  AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  int out_w = 0, out_h = 0;

  std::expected<void, std::string> convert(const AVFrame* f, AVPixelFormat out_format, int width, int height,
                                           std::vector<std::uint8_t>& out) {
    // A context rebuilt for a new input size or format may reuse the old one's address.
    const bool same = sws && f->width == in_w && f->height == in_h && f->format == in_format && width == out_w &&
                      height == out_h;
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format), width,
                                   height, out_format, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return std::unexpected(fail_text("SetCurrentMediaType(RGB32): ", AVERROR(EINVAL)));
    // The file's own matrix and range (our recordings say BT.601, limited range). Setting them
    // rebuilds the conversion tables, so only when the context or the frame's description changes.
    if (!same || f->colorspace != space || f->color_range != range) {
      const int cs = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : static_cast<int>(f->colorspace);
      const int* coeffs = sws_getCoefficients(cs);
      int* in_coeffs = nullptr;
      int* out_coeffs = nullptr;
      int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
      if (sws_getColorspaceDetails(sws.get(), &in_coeffs, &src_range, &out_coeffs, &dst_range, &brightness, &contrast,
                                   &saturation) >= 0) {
        sws_setColorspaceDetails(sws.get(), coeffs, f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, coeffs, 1, brightness,
                                 contrast, saturation);
      }
      in_w = f->width;
      in_h = f->height;
      in_format = f->format;
      space = f->colorspace;
      range = f->color_range;
      out_w = width;
      out_h = height;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    out.resize(stride * static_cast<std::size_t>(height));
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    const int rows = sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dst_stride);
    if (rows <= 0) return std::unexpected(fail_text("SetCurrentMediaType(RGB32): ", rows < 0 ? rows : AVERROR(EINVAL)));
    return {};
  }
};

// Whether the decoded picture is the writer's NV12 already, but for the plane layout.
bool encoder_ready(const AVFrame* f, std::uint32_t width, std::uint32_t height) {
  const bool layout = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_NV12;
  const bool size = f->width == static_cast<int>(width) && f->height == static_cast<int>(height) && width % 2 == 0 &&
                    height % 2 == 0;
  const bool matrix = f->colorspace == AVCOL_SPC_UNSPECIFIED || f->colorspace == AVCOL_SPC_SMPTE170M ||
                      f->colorspace == AVCOL_SPC_BT470BG;
  return layout && size && matrix && f->color_range != AVCOL_RANGE_JPEG;
}

}  // namespace

struct VideoSource::Impl {
  std::filesystem::path path;
  double fps = 30;
  std::uint32_t width = 0, height = 0;
  std::optional<std::int64_t> duration;
  std::int64_t origin = 0;  // the container's start time, taken off every time stamp

  StreamReader video;
  std::uint64_t video_serial = 0;
  bool video_current = false;
  std::int64_t next_video_time = 0;
  PictureConverter to_bgra, to_rgba;

  // Audio: the decoder opened with the source; its demuxer only on the first read, which
  // takes the decoder over.
  int audio_index = -1;  // -1: no usable audio
  ff::CodecContextPtr audio_dec;
  std::optional<StreamReader> audio;
  SwrPtr swr;
  AVChannelLayout swr_layout{};
  int swr_format = -1, swr_rate = 0;
  bool audio_drained = false;
  std::optional<std::int64_t> audio_base;  // time of the first block
  std::int64_t audio_samples_out = 0;      // per channel, since the first block
  std::vector<std::int16_t> pcm;
  std::uint64_t audio_serial = 0;
  bool audio_current = false;
  std::optional<std::int64_t> audio_seek;  // where the audio demuxer goes when it opens

  // Moves `r` to the keyframe at or before `target` and decodes that frame ahead; a file that
  // cannot seek there is opened afresh instead, which is where a reader that never moved is.
  std::expected<void, int> seek_reader(StreamReader& r, std::int64_t target) {
    const std::int64_t ts = av_rescale_q(target + origin, kHundredNs, r.fmt->streams[r.index]->time_base);
    if (av_seek_frame(r.fmt.get(), r.index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      r.restart_decoding();
      auto got = r.next();
      if (!got) return std::unexpected(got.error());
      // Landing after the target would lose frames; without a time the frames after it would
      // be counted from the wrong place.
      if (*got && r.frame->best_effort_timestamp != AV_NOPTS_VALUE && r.frame_time(origin, 0) <= target) {
        r.held = true;
        return {};
      }
    }
    auto fmt = open_input(path);
    if (!fmt) return std::unexpected(fmt.error());
    discard_others(fmt->get(), r.index);
    r.fmt = std::move(*fmt);
    r.restart_decoding();
    return {};
  }

  ~Impl() { av_channel_layout_uninit(&swr_layout); }

  std::expected<void, int> configure_resampler(const AVFrame* f) {
    const AVChannelLayout& layout = f->ch_layout.nb_channels > 0 ? f->ch_layout : audio_dec->ch_layout;
    const int rate = f->sample_rate > 0 ? f->sample_rate : audio_dec->sample_rate;
    if (swr && f->format == swr_format && rate == swr_rate && av_channel_layout_compare(&layout, &swr_layout) == 0)
      return {};
    auto made = make_resampler(layout, f->format, rate);
    if (!made) return std::unexpected(made.error());
    // Samples still inside the old resampler are dropped with it: a format change mid-stream
    // is rare and the gap is a few samples.
    swr = std::move(*made);
    av_channel_layout_uninit(&swr_layout);
    av_channel_layout_copy(&swr_layout, &layout);
    swr_format = f->format;
    swr_rate = rate;
    return {};
  }

  // Converts the decoded frame (or, with none, what the resampler still holds) into `pcm`.
  std::expected<int, int> resample(const AVFrame* f) {
    const int in_count = f ? f->nb_samples : 0;
    const int capacity = swr_get_out_samples(swr.get(), in_count);
    if (capacity < 0) return std::unexpected(capacity);
    pcm.resize(static_cast<std::size_t>(capacity) * k_audio_channels);
    auto* out = reinterpret_cast<std::uint8_t*>(pcm.data());
    const int got = swr_convert(swr.get(), &out, capacity, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                                in_count);
    if (got < 0) return std::unexpected(got);
    pcm.resize(static_cast<std::size_t>(got) * k_audio_channels);
    return got;
  }
};

VideoSource::VideoSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoSource::~VideoSource() = default;

double VideoSource::fps() const { return impl_->fps; }
std::uint32_t VideoSource::width() const { return impl_->width; }
std::uint32_t VideoSource::height() const { return impl_->height; }
bool VideoSource::has_audio() const { return impl_->audio_index >= 0; }
std::optional<std::int64_t> VideoSource::container_duration() const { return impl_->duration; }

std::expected<std::optional<Sample>, std::string> VideoSource::read_video() {
  Impl& s = *impl_;
  s.video_current = false;
  auto got = s.video.next();
  if (!got) return std::unexpected(ff::error_text(got.error()));
  if (!*got) return std::optional<Sample>{};
  Sample sample;
  sample.kind = StreamKind::video;
  sample.time = s.video.frame_time(s.origin, s.next_video_time);
  sample.duration = s.video.frame_duration_units();
  sample.serial = ++s.video_serial;
  // A stream without time stamps (raw H.264) runs on at the declared rate.
  s.next_video_time = sample.time + (sample.duration > 0 ? sample.duration : std::llround(k_units_per_second / s.fps));
  s.video_current = true;
  return sample;
}

std::expected<std::optional<Sample>, std::string> VideoSource::read_audio() {
  Impl& s = *impl_;
  s.audio_current = false;
  s.pcm.clear();
  if (s.audio_index < 0 || s.audio_drained) return std::optional<Sample>{};
  if (!s.audio) {
    auto fmt = open_input(s.path);
    if (!fmt) return std::unexpected(ff::error_text(fmt.error()));
    discard_others(fmt->get(), s.audio_index);
    StreamReader reader;
    reader.fmt = std::move(*fmt);
    reader.index = s.audio_index;
    reader.dec = std::move(s.audio_dec);
    s.audio.emplace(std::move(reader));
    if (s.audio_seek) {
      if (auto r = s.seek_reader(*s.audio, *s.audio_seek); !r) return std::unexpected(ff::error_text(r.error()));
    }
  }
  StreamReader& a = *s.audio;
  int got_samples = 0;
  std::int64_t first_time = 0;
  for (;;) {
    auto got = a.next();
    if (!got) return std::unexpected(ff::error_text(got.error()));
    if (!*got) {
      // The end: whatever the resampler still holds is the last block.
      s.audio_drained = true;
      if (!s.swr) return std::optional<Sample>{};
      auto n = s.resample(nullptr);
      if (!n) return std::unexpected(ff::error_text(n.error()));
      if (*n == 0) return std::optional<Sample>{};
      got_samples = *n;
      break;
    }
    if (auto r = s.configure_resampler(a.frame.get()); !r) return std::unexpected(ff::error_text(r.error()));
    if (!s.audio_base) {
      first_time = a.frame_time(s.origin, 0);
      s.audio_base = first_time;
    }
    auto n = s.resample(a.frame.get());
    if (!n) return std::unexpected(ff::error_text(n.error()));
    if (*n > 0) {
      got_samples = *n;
      break;
    }
  }
  // Times count output samples from the first block, so consecutive blocks tile without gaps.
  Sample sample;
  sample.kind = StreamKind::audio;
  sample.time = *s.audio_base + av_rescale(s.audio_samples_out, k_units_per_second, k_audio_rate);
  s.audio_samples_out += got_samples;
  sample.duration = *s.audio_base + av_rescale(s.audio_samples_out, k_units_per_second, k_audio_rate) - sample.time;
  sample.serial = ++s.audio_serial;
  s.audio_current = true;
  return sample;
}

std::span<const std::int16_t> VideoSource::audio_pcm() const {
  if (!impl_->audio_current) return {};
  return impl_->pcm;
}

std::expected<void, std::string> VideoSource::read_sample_bytes(const Sample& sample, std::vector<std::uint8_t>& out) {
  Impl& s = *impl_;
  if (sample.kind == StreamKind::audio) {
    if (!s.audio_current || sample.serial != s.audio_serial)
      return std::unexpected(std::string("The audio sample is no longer current"));
    out.resize(s.pcm.size() * sizeof(std::int16_t));
    // Little-endian as the machine stores it (this program only builds for little-endian hosts).
    if (!out.empty()) std::memcpy(out.data(), s.pcm.data(), out.size());
    return {};
  }
  if (!s.video_current || sample.serial != s.video_serial)
    return std::unexpected(std::string("The video sample is no longer current"));
  return s.to_bgra.convert(s.video.frame.get(), AV_PIX_FMT_BGRA, static_cast<int>(s.width),
                           static_cast<int>(s.height), out);
}

std::expected<bool, std::string> VideoSource::read_sample_nv12(const Sample& sample, std::vector<std::uint8_t>& out) {
  Impl& s = *impl_;
  if (sample.kind != StreamKind::video || !s.video_current || sample.serial != s.video_serial)
    return std::unexpected(std::string("The video sample is no longer current"));
  const AVFrame* f = s.video.frame.get();
  if (!encoder_ready(f, s.width, s.height)) return false;
  const std::size_t w = s.width, h = s.height;
  out.resize(w * h * 3 / 2);
  std::uint8_t* y_out = out.data();
  for (std::size_t y = 0; y < h; ++y)
    std::memcpy(y_out + y * w, f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0], w);
  std::uint8_t* uv_out = out.data() + w * h;
  for (std::size_t y = 0; y < h / 2; ++y) {
    std::uint8_t* dst = uv_out + y * w;
    if (f->format == AV_PIX_FMT_NV12) {
      std::memcpy(dst, f->data[1] + static_cast<std::ptrdiff_t>(y) * f->linesize[1], w);
      continue;
    }
    const std::uint8_t* u = f->data[1] + static_cast<std::ptrdiff_t>(y) * f->linesize[1];
    const std::uint8_t* v = f->data[2] + static_cast<std::ptrdiff_t>(y) * f->linesize[2];
    for (std::size_t x = 0; x < w / 2; ++x) {
      dst[2 * x] = u[x];
      dst[2 * x + 1] = v[x];
    }
  }
  return true;
}

std::expected<void, std::string> VideoSource::read_sample_rgba(const Sample& sample, std::uint32_t width,
                                                               std::uint32_t height, std::vector<std::uint8_t>& out) {
  Impl& s = *impl_;
  if (sample.kind != StreamKind::video || !s.video_current || sample.serial != s.video_serial)
    return std::unexpected(std::string("The video sample is no longer current"));
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return std::unexpected(fail_text("SetCurrentMediaType(RGB32): ", AVERROR(EINVAL)));
  const AVFrame* f = s.video.frame.get();
  if (auto r = s.to_rgba.convert(f, AV_PIX_FMT_RGBA, static_cast<int>(width), static_cast<int>(height), out); !r)
    return r;
  // Pictures without alpha (every YUV one) get 255 from libswscale; one with alpha is made opaque.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA))
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  return {};
}

std::expected<void, std::string> VideoSource::seek(std::int64_t time) {
  Impl& s = *impl_;
  if (s.video_serial > 0 || s.audio) return std::unexpected(std::string("A source seeks only before its first read"));
  if (auto r = s.seek_reader(s.video, time); !r) return std::unexpected(ff::error_text(r.error()));
  // Audio decoders build each block on the one before (overlapping transforms, priming), so
  // the audio starts a little earlier; its demuxer opens, and moves, on the first read.
  if (s.audio_index >= 0) s.audio_seek = time - k_units_per_second / 5;
  return {};
}

std::expected<std::unique_ptr<VideoSource>, std::string> open_video_source(const std::filesystem::path& path) {
  if (auto r = recorder::ensure_media_runtime(); !r) return std::unexpected(r.error());
  auto fmt = open_input(path);
  if (!fmt) return std::unexpected("Failed opening video " + path.string() + ": " + ff::error_text(fmt.error()));
  const int vindex = first_stream(fmt->get(), AVMEDIA_TYPE_VIDEO);
  if (vindex < 0) return std::unexpected(fail_text("Video stream not found: ", AVERROR_STREAM_NOT_FOUND));
  const AVStream* vs = (*fmt)->streams[vindex];

  auto impl = std::make_unique<VideoSource::Impl>();
  impl->path = path;
  const AVCodecParameters* par = vs->codecpar;
  const FrameSize size = source_frame_size(
      par->width > 0 && par->height > 0
          ? std::optional<FrameSize>(FrameSize{static_cast<std::uint32_t>(par->width), static_cast<std::uint32_t>(par->height)})
          : std::nullopt);
  impl->width = size.width;
  impl->height = size.height;
  AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
  impl->fps = source_fps(rate.num > 0 ? std::optional(std::pair<std::int64_t, std::int64_t>{rate.num, rate.den})
                                      : std::nullopt);
  if ((*fmt)->duration != AV_NOPTS_VALUE && (*fmt)->duration > 0)
    impl->duration = av_rescale_q((*fmt)->duration, AV_TIME_BASE_Q, kHundredNs);
  // A file that starts late (a cut stream) is moved to 0. One that "starts" before 0 only holds
  // samples that are never shown there (the AAC encoder's priming, cut by the edit list): its
  // picture starts at 0 already and must not be moved by them.
  if ((*fmt)->start_time != AV_NOPTS_VALUE && (*fmt)->start_time > 0)
    impl->origin = av_rescale_q((*fmt)->start_time, AV_TIME_BASE_Q, kHundredNs);

  auto vdec = open_decoder(vs);
  if (!vdec) return std::unexpected(fail_text("SetCurrentMediaType(RGB32): ", vdec.error()));
  if (par->format >= 0 && !sws_isSupportedInput(static_cast<AVPixelFormat>(par->format)))
    return std::unexpected(fail_text("SetCurrentMediaType(RGB32): ", AVERROR(ENOSYS)));

  // Audio counts only when it decodes and converts to the output format.
  const int aindex = first_stream(fmt->get(), AVMEDIA_TYPE_AUDIO);
  if (aindex >= 0) {
    if (auto adec = open_decoder((*fmt)->streams[aindex])) {
      if (make_resampler((*adec)->ch_layout, (*adec)->sample_fmt, (*adec)->sample_rate)) {
        impl->audio_index = aindex;
        impl->audio_dec = std::move(*adec);
      }
    }
  }

  discard_others(fmt->get(), vindex);
  impl->video.fmt = std::move(*fmt);
  impl->video.index = vindex;
  impl->video.dec = std::move(*vdec);
  return std::make_unique<VideoSource>(std::move(impl));
}

}  // namespace tavrino::editor
