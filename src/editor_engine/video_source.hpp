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
