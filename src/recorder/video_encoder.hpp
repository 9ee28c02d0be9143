#pragma once
// The video half of the MP4 writer: NV12 pictures in, H.264 Main access units out, one backend
// per file (x264_encoder.cpp: libx264 through its own API; vaapi_encoder.cpp: the VA-API
// hardware encoder through libavcodec).
//
// Contract shared by every backend:
// - Threads: an encoder is opened on any thread and then used from one thread at a time (the
//   writer's). A backend may run threads of its own inside; they end when it is destroyed.
// - Input: the picture is read during encode() only; the caller may reuse or free its planes as
//   soon as encode() returns. Planes are never written.
// - Output: access units in Annex B form (start codes), no B-frames (decode order is
//   presentation order, dts == pts), a keyframe at least every `fps` frames; the sink sees each
//   packet's bytes only during its call. `header()` holds the SPS and PPS (Annex B) for the
//   container's global header; packets may repeat them.
// - Times: pts counts frame slots (time base 1 / fps, or 1 / time_scale when set), strictly
//   increasing from call to call.
// - Errors: every failure is returned as text; after a failed encode() the encoder may only be
//   flushed or destroyed.
// - Speed: a backend may offer speed steps, 0 (its opening setting, the best quality) to
//   speed_steps() (the fastest). A change applies to the frames encoded after it and keeps the
//   stream valid and within the same profile, bitrate and keyframe interval.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tavrino::recorder {

// The encoder's threads run this many nice values above the frame loop, so that capture wins
// when the CPU is short and a shortage shows as a growing queue, not as late grabs.
inline constexpr int k_encoder_niceness = 4;

struct Nv12View {
  const std::uint8_t* y = nullptr;
  std::size_t y_stride = 0;
  const std::uint8_t* uv = nullptr;
  std::size_t uv_stride = 0;
};

struct EncodedPacket {
  std::span<const std::uint8_t> data;
  std::int64_t pts = 0;
  bool keyframe = false;
};

struct VideoSettings {
  std::int32_t width = 0, height = 0;  // even, positive
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 0;  // bits per second, also the VBV maximum rate
  std::uint32_t time_scale = 0;  // pts ticks per second; 0: fps (one tick per frame slot)
  // A recording paced by the screen; false for a file job, which encodes as fast as it can and
  // so keeps x264's own thread count.
  bool live = true;
};

class VideoEncoder {
 public:
  using PacketSink = std::function<std::expected<void, std::string>(const EncodedPacket&)>;

  virtual ~VideoEncoder() = default;
  virtual const char* name() const = 0;
  virtual std::span<const std::uint8_t> header() const = 0;
  // Hands every packet that became ready to `sink`; a sink error ends the call with that error.
  virtual std::expected<void, std::string> encode(const Nv12View& picture, std::int64_t pts,
                                                  const PacketSink& sink) = 0;
  // Every packet still held, then no more input.
  virtual std::expected<void, std::string> flush(const PacketSink& sink) = 0;
  virtual int speed_steps() const { return 0; }
  virtual int speed() const { return 0; }
  // Out of range steps are clamped; returns the step in force afterwards.
  virtual int set_speed(int /*step*/) { return 0; }
};

// libx264, H.264 Main with CABAC. The opening setting follows the pixel rate (width × height ×
// fps): the quality of veryfast up to 1080p30, cheaper analysis above; its threads run at a
// lower priority than the thread that opened it, so that capture keeps its timing under load.
// Live, it starts encoder_threads(CPUs of the opening thread, pixel rate).frame_threads worker
// threads (none when that is 1) and no look-ahead thread (encoder_rules.hpp), so its memory does
// not grow with the machine's cores; a file job gets x264's own count.
std::expected<std::unique_ptr<VideoEncoder>, std::string> open_x264_encoder(const VideoSettings& settings);

// libavcodec h264_vaapi on the given render node (e.g. /dev/dri/renderD128). No speed steps.
std::expected<std::unique_ptr<VideoEncoder>, std::string> open_vaapi_encoder(const VideoSettings& settings,
                                                                             const std::string& render_node);

// The first VA-API render node, or empty when the machine has none.
std::string find_render_node();

}  // namespace tavrino::recorder
