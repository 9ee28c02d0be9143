// Reading a recording of the stimulus back: frames → (pts, stimulus time), sound → burst onsets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <sstream>

#include "recorder/ffmpeg_holders.hpp"
#include "support/av_stimulus.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace tavrino::test {

namespace {

// Decodes a media file into frames paired with the stimulus time they show and into first-channel
// sound with file times, then works out how far the two drift apart. The lambdas in
// measure_av_sync share the frame list, the sound track and the counters, and both decoders must
// be flushed before the analysis starts. Frames are then sorted and cut into stretches at jumps of
// the stimulus clock, and each stretch gets a slope and a delay. Tone onsets are matched to played
// bursts by code and smallest offset, which needs those slopes. The describe functions turn the
// results into text.
struct FormatClose {
  // The call clears the pointer it is given, which here is just the parameter's own copy;
  // unique_ptr drops its pointer itself.
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using recorder::ff::CodecContextFree;
using recorder::ff::FrameFree;
using recorder::ff::PacketFree;
using CodecFree = CodecContextFree;

// s_ms is normally the middle of the value's time on screen, not the number drawn in the blocks.
struct VideoSample {
  double pts_s;
  double s_ms;
};

struct SoundTrack {
  int rate = 0;
  std::vector<float> samples;  // first channel
  // Where each decoded frame's samples start, and the file time of that sample.
  std::vector<std::pair<std::size_t, double>> segments;
  // Takes the last segment starting at or before sample i and counts on from there, so gaps
  // between timestamps are kept. With segments at sample 0 = 0 s and sample 1024 = 0.5 s, sample
  // 1504 at 48000 Hz gives 0.5 + 480/48000 = 0.51 s.
  double time_of(std::size_t i) const {
    auto it = std::upper_bound(segments.begin(), segments.end(), i,
                               [](std::size_t v, const auto& seg) { return v < seg.first; });
    if (it == segments.begin()) return 0;
    --it;
    return it->second + static_cast<double>(i - it->first) / rate;
  }
};

// Takes a copy because it sorts. An even count gives the mean of the middle two, and an empty list
// gives 0, so callers must check the count where 0 could pass for a result.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Least squares y = a + b x.
std::pair<double, double> fit_line(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double den = n * sxx - sx * sx;
  // With fewer than two points, or with all x equal, no slope can be fitted: it falls back to
  // slope 1 (real time) through the mean point.
  if (n < 2 || den == 0) return {n > 0 ? sy / n - sx / n : 0, 1};
  const double b = (n * sxy - sx * sy) / den;
  return {(sy - b * sx) / n, b};
}

// The stimulus millisecond a luma plane shows at (x0, y0), if every block is clear.
std::optional<double> read_stimulus(const std::uint8_t* luma, int stride, int width, int height, int x0, int y0) {
  if (x0 < 0 || y0 < 0 || x0 + kStimulusWidth > width || y0 + kStimulusHeight > height) return std::nullopt;
  constexpr int inset = 8;  // away from block edges, which the encoder smears
  // Averages the inner 24 x 24 pixels of a block (40 less 8 on each side), so noise in single
  // pixels hardly counts.
  auto mean = [&](int col, int row) {
    const int bx = x0 + col * kStimulusBlock + inset, by = y0 + row * kStimulusBlock + inset;
    long sum = 0;
    for (int yy = by; yy < by + kStimulusBlock - 2 * inset; ++yy)
      for (int xx = bx; xx < bx + kStimulusBlock - 2 * inset; ++xx) sum += luma[static_cast<std::size_t>(yy) * stride + xx];
    return static_cast<double>(sum) / ((kStimulusBlock - 2 * inset) * (kStimulusBlock - 2 * inset));
  };
  std::uint32_t word = 0;
  for (int i = 0; i < 32; ++i) {
    const int col = i % kStimulusColumns, row = i / kStimulusColumns;
    const double data = mean(col, row), inverse = mean(col, row + 2);
    // Between the two paint requests of an update, a changing block and its inverse are both
    // black, so their difference is near 0. One such block rejects the whole frame, since a single
    // wrong bit could give a quite different time.
    if (std::abs(data - inverse) < 100) return std::nullopt;
    if (data > inverse) word |= 1u << i;
  }
  auto ms = stimulus_ms_of(word);
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms);
}

// When a clock value was on screen: the middle of its time there, from its repaint to the next.
// Without a record of the repaints, a value stands for its own millisecond (the next repaint
// comes about 1 ms later). A value that stayed longer (the X server or the painter stalled)
// does not say when within that time a frame caught it: kStalled.
constexpr double kStalled = -1e9;
constexpr double kShownLongestMs = 10.0;
class ShownTimes {
 public:
  explicit ShownTimes(const std::vector<StimulusPaint>& paints) : paints_(paints) {}
  // Gives nullopt for a value missing from the record and kStalled for one that stayed too long,
  // so callers must test for both. Drawn at 1000.4 ms and replaced at 1001.6 ms, a value yields
  // 1001.0.
  std::optional<double> of(double value) const {
    if (paints_.empty()) return value + 0.5;
    const auto v = static_cast<std::uint32_t>(value);
    // Drawn in order of the clock, so sorted by value.
    const auto it = std::lower_bound(paints_.begin(), paints_.end(), v,
                                     [](const StimulusPaint& p, std::uint32_t x) { return p.value_ms < x; });
    if (it == paints_.end() || it->value_ms != v) return std::nullopt;
    const auto next = std::next(it);
    // The last value has no following repaint to bound it, so it is taken to have lasted 1 ms.
    if (next == paints_.end()) return it->shown_ms + 0.5;
    if (next->shown_ms - it->shown_ms > kShownLongestMs) return kStalled;
    return (it->shown_ms + next->shown_ms) / 2;
  }

 private:
  // Held by reference: the caller's list must outlive this object.
  const std::vector<StimulusPaint>& paints_;
};

// Goertzel filter: the power of one frequency in n samples, without a full transform. The result
// is not scaled by n, so compare only values from windows of equal length.
double goertzel(const float* x, std::size_t n, double freq, double rate) {
  const double w = 2.0 * std::numbers::pi * freq / rate, c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct Onset {
  double time_s;
  int code;
};

// Scans for the first loud sample after a silence, then names the tone by comparing the power at
// the eight burst frequencies. Nearly silent tracks return no onsets.
std::vector<Onset> find_onsets(const SoundTrack& t, int& unmatched) {
  std::vector<Onset> out;
  if (t.samples.empty() || t.rate <= 0) return out;
  float peak = 0;
  for (float v : t.samples) peak = std::max(peak, std::abs(v));
  if (peak < 0.01f) return out;
  const float threshold = 0.35f * peak;
  // 150 ms lies well between the sub-millisecond dips of a sine around zero, which must not start
  // a new onset, and the 470 ms of silence between bursts.
  const auto quiet = static_cast<std::size_t>(0.15 * t.rate);
  // The window runs from 2 ms to 26 ms after the onset, inside the 30 ms burst and clear of its 2
  // ms fade-out. At 48000 Hz that is 1152 samples starting 96 samples in.
  const auto look_from = static_cast<std::size_t>(0.002 * t.rate);
  const auto look_len = static_cast<std::size_t>(0.024 * t.rate);
  std::size_t last_loud = 0;
  bool any_loud = false;
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    if (std::abs(t.samples[i]) < threshold) continue;
    const bool fresh = !any_loud || i - last_loud > quiet;
    any_loud = true;
    last_loud = i;
    // Sound that is loud from the very first sample may have begun before the recording, so its
    // start is unknown. last_loud is already set, so the rest of that burst is passed over too.
    if (!fresh || i == 0) continue;
    if (i + look_from + look_len > t.samples.size()) break;
    double best = 0, second = 0;
    int code = -1;
    for (int c = 0; c < kBurstCodes; ++c) {
      const double p = goertzel(&t.samples[i + look_from], look_len, burst_frequency(c), t.rate);
      if (p > best) {
        second = best;
        best = p;
        code = c;
      } else if (p > second) {
        second = p;
      }
    }
    // The strongest tone must have four times the power of the runner-up, twice its amplitude;
    // otherwise the sound counts as unmatched. The code stays -1 when every power is 0.
    if (code < 0 || best < 4 * second) {
      ++unmatched;
      continue;
    }
    out.push_back({t.time_of(i), code});
  }
  return out;
}

std::string av_error(int e) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(e, buf, sizeof buf);
  return buf;
}

}  // namespace

// Errors are returned for a file that cannot be opened or lacks a usable video or audio stream.
// Unreadable frames are just counted, so a file without a readable one gives a result with no
// stretches.
std::expected<AvMeasurement, std::string> measure_av_sync(const std::filesystem::path& file,
                                                          const std::vector<StimulusBurst>& bursts, int x0, int y0,
                                                          const std::vector<StimulusPaint>& paints) {
  AVFormatContext* raw = nullptr;
  if (int e = avformat_open_input(&raw, file.c_str(), nullptr, nullptr); e < 0)
    return std::unexpected("open " + file.string() + ": " + av_error(e));
  std::unique_ptr<AVFormatContext, FormatClose> fmt(raw);
  if (int e = avformat_find_stream_info(fmt.get(), nullptr); e < 0) return std::unexpected("stream info: " + av_error(e));
  const int vi = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int ai = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (vi < 0) return std::unexpected("no video stream");
  if (ai < 0) return std::unexpected("no audio stream");

  auto open_decoder = [&](int index) -> std::expected<std::unique_ptr<AVCodecContext, CodecFree>, std::string> {
    const AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return std::unexpected("no decoder");
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(ctx.get(), st->codecpar);
    // Decoders need the time base to correct a frame's timestamp when they trim leading samples,
    // such as an audio encoder's priming.
    ctx->pkt_timebase = st->time_base;
    if (int e = avcodec_open2(ctx.get(), codec, nullptr); e < 0) return std::unexpected("decoder: " + av_error(e));
    return ctx;
  };
  auto vdec = open_decoder(vi);
  if (!vdec) return std::unexpected(vdec.error());
  auto adec = open_decoder(ai);
  if (!adec) return std::unexpected(adec.error());
  const AVRational vtb = fmt->streams[vi]->time_base, atb = fmt->streams[ai]->time_base;

  AvMeasurement m;
  const ShownTimes shown(paints);
  std::vector<VideoSample> frames;
  SoundTrack sound;
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());

  auto take_video = [&](const AVFrame* f) {
    ++m.frames_decoded;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const std::int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    // read_stimulus steps through plane 0 one byte per pixel, so RGB, deeper samples and
    // interleaved layouts are turned away here.
    if (!d || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->comp[0].depth != 8 || d->comp[0].step != 1 ||
        ts == AV_NOPTS_VALUE) {
      ++m.frames_unreadable;
      return;
    }
    auto value = read_stimulus(f->data[0], f->linesize[0], f->width, f->height, x0, y0);
    if (!value) {
      ++m.frames_unreadable;
      return;
    }
    auto s = shown.of(*value);
    if (!s) {
      // Unlike a stalled frame, an unplaced one is counted and still used, at the middle of its
      // own millisecond.
      ++m.frames_unplaced;
      s = *value + 0.5;
    }
    if (*s == kStalled) {
      ++m.frames_stalled;
      return;
    }
    frames.push_back({static_cast<double>(ts) * av_q2d(vtb), *s});
  };
  auto take_audio = [&](const AVFrame* f) {
    sound.rate = f->sample_rate;
    const std::int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    // A frame without a timestamp follows on from the previous segment: if that began at 2.0 s and
    // 4800 samples have come since at 48000 Hz, this one starts at 2.1 s.
    const double start = ts != AV_NOPTS_VALUE ? static_cast<double>(ts) * av_q2d(atb)
                         : sound.segments.empty()
                             ? 0
                             : sound.segments.back().second +
                                   static_cast<double>(sound.samples.size() - sound.segments.back().first) / f->sample_rate;
    // Must come before the samples are appended, while the size is still the index of this frame's
    // first sample.
    sound.segments.emplace_back(sound.samples.size(), start);
    const int n = f->nb_samples;
    switch (f->format) {
      case AV_SAMPLE_FMT_FLTP:
      case AV_SAMPLE_FMT_FLT: {
        const auto* p = reinterpret_cast<const float*>(f->data[0]);
        // Interleaved formats hold all channels in data[0], so the step skips the others; planar
        // ones have the first channel there alone.
        const int step = f->format == AV_SAMPLE_FMT_FLT ? f->ch_layout.nb_channels : 1;
        for (int i = 0; i < n; ++i) sound.samples.push_back(p[i * step]);
        break;
      }
      case AV_SAMPLE_FMT_S16P:
      case AV_SAMPLE_FMT_S16: {
        const auto* p = reinterpret_cast<const std::int16_t*>(f->data[0]);
        const int step = f->format == AV_SAMPLE_FMT_S16 ? f->ch_layout.nb_channels : 1;
        for (int i = 0; i < n; ++i) sound.samples.push_back(p[i * step] / 32768.0f);
        break;
      }
      default:
        // Zeros keep the sample count, and with it the times of later samples, in step.
        for (int i = 0; i < n; ++i) sound.samples.push_back(0);
    }
  };
  auto drain = [&](AVCodecContext* ctx, bool video) {
    while (avcodec_receive_frame(ctx, frame.get()) == 0) {
      if (video) take_video(frame.get());
      else take_audio(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(fmt.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vi || pkt->stream_index == ai) {
      AVCodecContext* ctx = pkt->stream_index == vi ? vdec->get() : adec->get();
      // Draining after each packet keeps the decoder ready to accept the next one.
      if (avcodec_send_packet(ctx, pkt.get()) == 0) drain(ctx, pkt->stream_index == vi);
    }
    av_packet_unref(pkt.get());
  }
  // An empty packet makes the decoder hand out the frames it still holds back; without it the end
  // of the recording would be lost.
  avcodec_send_packet(vdec->get(), nullptr);
  drain(vdec->get(), true);
  avcodec_send_packet(adec->get(), nullptr);
  drain(adec->get(), false);

  // Stretches of video: a jump of the stimulus clock far beyond the frame step is a pause.
  std::sort(frames.begin(), frames.end(), [](auto& a, auto& b) { return a.pts_s < b.pts_s; });
  std::vector<std::vector<VideoSample>> parts;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0 && frames[i].s_ms < frames[i - 1].s_ms - 1.0) ++m.frames_backwards;
    // The limit grows with the pts step, so dropped frames do not look like a pause. Frames 0.04 s
    // apart split above 870 ms of stimulus time, frames 2 s apart above 6750 ms.
    if (i == 0 || frames[i].s_ms - frames[i - 1].s_ms > 750.0 + 3000.0 * (frames[i].pts_s - frames[i - 1].pts_s))
      parts.emplace_back();
    parts.back().push_back(frames[i]);
  }
  for (const auto& part : parts) {
    AvStretch st;
    st.frames = static_cast<int>(part.size());
    st.pts_first_s = part.front().pts_s;
    st.pts_last_s = part.back().pts_s;
    st.s_first_ms = part.front().s_ms;
    st.s_last_ms = part.back().s_ms;
    std::vector<double> pts, s, delay;
    for (const auto& f : part) {
      pts.push_back(f.pts_s);
      s.push_back(f.s_ms / 1000.0);
      delay.push_back(f.pts_s * 1000.0 - f.s_ms);
    }
    st.slope = fit_line(pts, s).second;
    st.video_delay_ms = median(delay);
    m.video_duration_s += st.pts_last_s - st.pts_first_s;
    m.active_stimulus_s += (st.s_last_ms - st.s_first_ms) / 1000.0;
    m.stretches.push_back(st);
  }

  // The file time at which stretch `j` shows stimulus time `s_ms`: the stretch's slope through
  // the median of its frames within 300 ms of that time (the nearest ten at its ends). The
  // median keeps a frame that caught a late repaint from moving the line.
  auto video_pts_of = [&](std::size_t j, double s_ms) {
    const auto& part = parts[j];
    // The slope is stimulus time per file time, so its inverse converts back; a slope of 0 or less
    // falls back to real time.
    const double pts_per_s = m.stretches[j].slope > 0 ? 1.0 / m.stretches[j].slope : 1.0;
    std::vector<VideoSample> near;
    for (const auto& f : part)
      if (std::abs(f.s_ms - s_ms) <= 300.0) near.push_back(f);
    if (near.size() < 4) {
      near = part;
      std::sort(near.begin(), near.end(),
                [&](auto& a, auto& b) { return std::abs(a.s_ms - s_ms) < std::abs(b.s_ms - s_ms); });
      near.resize(std::min<std::size_t>(near.size(), 10));
    }
    std::vector<double> at;
    // Each frame predicts the answer: one showing 4980 ms at pts 2.010 s puts stimulus time 5000
    // ms at 2030 ms for slope 1.
    for (const auto& f : near) at.push_back(f.pts_s * 1000.0 + (s_ms - f.s_ms) * pts_per_s);
    return median(at);
  };

  // Each onset belongs to the burst with its code whose stimulus time lies in (or within a
  // second of) a stretch and gives the smallest offset there.
  std::vector<Onset> onsets = find_onsets(sound, m.onsets_unmatched);
  // Counts the onsets with a clear tone. onsets_unmatched also holds those without one, so it is
  // not a subset of this number.
  m.onsets = static_cast<int>(onsets.size());
  std::vector<std::vector<double>> burst_s(parts.size());
  for (const auto& o : onsets) {
    double best = 1e18;
    std::size_t best_j = 0;
    const StimulusBurst* best_b = nullptr;
    for (const auto& b : bursts) {
      if (b.index % kBurstCodes != o.code) continue;
      for (std::size_t j = 0; j < parts.size(); ++j) {
        if (b.played_ms < parts[j].front().s_ms - 1000.0 || b.played_ms > parts[j].back().s_ms + 1000.0) continue;
        const double off = o.time_s * 1000.0 - video_pts_of(j, b.played_ms);
        if (std::abs(off) < std::abs(best)) {
          best = off;
          best_j = j;
          best_b = &b;
        }
      }
    }
    // Codes repeat every 8 bursts, or 4 s, so beyond half of that the neighbouring burst with the
    // same code would fit better. Bursts 3 and 11 share a code: a sound 300 ms late for burst 3 is
    // about 3700 ms early for burst 11.
    if (!best_b || std::abs(best) > 2000.0) {
      ++m.onsets_unmatched;
      continue;
    }
    m.stretches[best_j].burst_offsets_ms.push_back(best);
    burst_s[best_j].push_back(o.time_s * 1000.0 - best_b->played_ms);
  }
  for (std::size_t j = 0; j < m.stretches.size(); ++j) {
    auto& st = m.stretches[j];
    st.bursts = static_cast<int>(st.burst_offsets_ms.size());
    // A stretch without bursts keeps its offsets at 0, so check bursts before reading them as
    // perfect sync.
    if (st.bursts == 0) continue;
    st.offset_ms = median(st.burst_offsets_ms);
    st.offset_min_ms = *std::min_element(st.burst_offsets_ms.begin(), st.burst_offsets_ms.end());
    st.offset_max_ms = *std::max_element(st.burst_offsets_ms.begin(), st.burst_offsets_ms.end());
    // Uses one delay for the whole stretch, where offset_ms uses the frames near each burst; the
    // two part when the delay drifts. A burst played at 5000 ms and found at 5230 ms, with a video
    // delay of 200 ms, gives 30 ms.
    st.offset_global_ms = median(burst_s[j]) - st.video_delay_ms;
  }
  return m;
}

std::string describe(const AvMeasurement& m) {
  std::ostringstream o;
  char line[512];
  std::snprintf(line, sizeof line,
                "frames %d (unreadable %d, backwards %d, not in the paint record %d, caught in a stalled repaint %d), "
                "onsets %d (unmatched %d), video/wall %.3f\n",
                m.frames_decoded, m.frames_unreadable, m.frames_backwards, m.frames_unplaced, m.frames_stalled, m.onsets,
                m.onsets_unmatched, m.video_over_wall());
  o << line;
  for (std::size_t j = 0; j < m.stretches.size(); ++j) {
    const auto& s = m.stretches[j];
    std::snprintf(line, sizeof line,
                  "  stretch %zu: pts %.3f..%.3f s, stimulus %.0f..%.0f ms, %d frames, slope %.4f, video delay %.1f ms, "
                  "%d bursts, offset %.1f ms (min %.1f, max %.1f, global %.1f)\n",
                  j, s.pts_first_s, s.pts_last_s, s.s_first_ms, s.s_last_ms, s.frames, s.slope, s.video_delay_ms,
                  s.bursts, s.offset_ms, s.offset_min_ms, s.offset_max_ms, s.offset_global_ms);
    o << line << "    burst offsets ms:";
    // Written one at a time, so the length of the list is not bound by the size of line.
    for (double v : s.burst_offsets_ms) {
      std::snprintf(line, sizeof line, " %.1f", v);
      o << line;
    }
    o << "\n";
  }
  return o.str();
}

std::string describe(const StimulusStats& s) {
  char line[512];
  std::snprintf(line, sizeof line,
                "stimulus: repaint lag max %.1f ms (%.1f%% over 2 ms), longest on screen %.1f ms, burst placement "
                "error max %.1f ms over %ld bursts, underruns %ld, sink latency %.1f ms, real-time threads %s",
                s.paint_lag_max_ms, 100 * s.paint_late_fraction, s.paint_gap_max_ms, s.burst_error_max_ms, s.bursts,
                s.underruns, s.sink_latency_ms, s.realtime ? "yes" : "no");
  return line;
}

}  // namespace tavrino::test
