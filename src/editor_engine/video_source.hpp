#pragma once
// A recording decoded for the editor jobs (FFmpeg demux and decode).
//
// Video comes out of the first video stream as BGRA pictures of the opened size (4 bytes per
// pixel, rows back to back, exactly width × height × 4 bytes; libswscale converts, and scales
// a stream that changes size mid-way back to the opened size). Audio comes out of the first
// audio stream, when it can be decoded, as interleaved signed 16-bit stereo PCM at 48000 Hz
// (libswresample), in blocks of one decoded frame each. Times and durations are in 100-ns units
// from the start of the file (a container that starts late is moved to 0; samples before 0 stay there).
//
// The two streams are read independently, each from its own position: a job may read every
// video frame first and then every audio block. Each stream has its own demuxer over the file,
// so reading one never queues up the other and memory stays at one frame per stream.
//
// A sample's times come with the read; its pixels are converted only when asked for
// (read_sample_bytes), so frames a job passes over cost a decode but no conversion. A sample is
// current until the next read of its stream; asking for the bytes of an older one is an error.
//
// Threads: a source is used by one thread at a time (it may move between threads). Errors are
// values carrying the failing library's text and code.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrino::editor {

inline constexpr std::int64_t k_units_per_second = 10'000'000;  // 100-ns units
inline constexpr int k_audio_rate = 48'000;
inline constexpr int k_audio_channels = 2;

enum class StreamKind { video, audio };

struct Sample {
  StreamKind kind = StreamKind::video;
  std::int64_t time = 0;      // presentation time
  std::int64_t duration = 0;  // 0 when the file gives none
  std::uint64_t serial = 0;   // which read delivered it
};

class VideoSource {
 public:
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  double fps() const;             // declared frame rate, 1 to 120
  std::uint32_t width() const;    // at least 2
  std::uint32_t height() const;   // at least 2
  bool has_audio() const;
  // The container's presentation duration, when it declares a positive one.
  std::optional<std::int64_t> container_duration() const;

  // The next frame of the stream, or nothing at the end of the stream.
  std::expected<std::optional<Sample>, std::string> read_video();
  // The next audio block, or nothing at the end of the stream (always nothing without audio).
  std::expected<std::optional<Sample>, std::string> read_audio();

  // The current sample of its stream as one contiguous buffer: BGRA for video, 16-bit
  // little-endian PCM for audio. `out` is resized to fit and its storage reused.
  std::expected<void, std::string> read_sample_bytes(const Sample& sample, std::vector<std::uint8_t>& out);
  // The current audio block in place (both channels counted), valid until the next read_audio.
  std::span<const std::int16_t> audio_pcm() const;

  // The current video frame as NV12 of the opened size (Y: height rows of width bytes, then
  // height / 2 rows of interleaved U, V) copied from the decoder's planes, when the decoded
  // picture is already what the writer's encoder takes: 8-bit 4:2:0 of the opened (even) size in
  // BT.601 or unspecified matrix, limited or unspecified range. False, `out` untouched, for any
  // other picture (a BT.709 or full-range one must go through BGRA to keep its colours).
  std::expected<bool, std::string> read_sample_nv12(const Sample& sample, std::vector<std::uint8_t>& out);
  // The current video frame as RGBA (alpha 255) scaled from the decoded picture to
  // width × height by libswscale's bilinear filter, in one conversion. `out` is resized to fit.
  std::expected<void, std::string> read_sample_rgba(const Sample& sample, std::uint32_t width, std::uint32_t height,
                                                    std::vector<std::uint8_t>& out);

  // Moves both streams close before `time` (100-ns units), so that a job starting there need not
  // decode the file from 0: each demuxer goes to the keyframe (for audio: the packet, a little
  // earlier so the decoder is primed) at or before it and the decoders are flushed. The reads
  // then deliver every frame and block from `time` on exactly as reading from the start would;
  // the few earlier ones they still deliver are the caller's to skip. Where the file cannot seek
  // or lands after `time`, that stream is read from the start instead. Only before the first
  // read of either stream.
  std::expected<void, std::string> seek(std::int64_t time);

  struct Impl;
  explicit VideoSource(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens the file and configures both outputs. Errors:
//   "Failed opening video {path}: {error}"  the file cannot be opened or read as media
//   "Video stream not found: {error}"       no video stream
//   "SetCurrentMediaType(RGB32): {error}"   the video stream cannot be decoded to BGRA
// An audio stream that cannot be decoded or converted only leaves has_audio false.
std::expected<std::unique_ptr<VideoSource>, std::string> open_video_source(const std::filesystem::path& path);

}  // namespace tavrino::editor
