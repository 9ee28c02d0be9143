#pragma once
// H.264 + AAC in MP4 over FFmpeg. The file is written fragmented (about one fragment a second)
// so that a recording cut off by a crash or a kill still plays up to its last fragment;
// finalize() completes it with its index and duration.
//
// Video: NV12 frames of the opened size, H.264 Main profile at the given bitrate and frame rate;
// a hardware encoder (VA-API, when a render node exists) is tried first and libx264 on the
// retry. Audio (optional): interleaved signed 16-bit stereo PCM at 48 kHz in chunks of any size,
// encoded as AAC-LC at 192 kbit/s. Times and durations are in 100-ns units, as the caller gives
// them. A writer is used on one thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tavrino::recorder {

class Mp4Writer {
 public:
  ~Mp4Writer();  // without finalize(): releases everything; the file keeps its complete fragments
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  bool has_audio() const;

  struct Impl;
  explicit Mp4Writer(std::unique_ptr<Impl> impl);

 private:
  friend std::expected<void, std::string> write_video(Mp4Writer&, const std::uint8_t*, std::size_t, std::int64_t,
                                                      std::int64_t);
  friend std::expected<void, std::string> write_audio(Mp4Writer&, const std::int16_t*, std::size_t, std::int64_t,
                                                      std::int64_t);
  friend std::expected<void, std::string> finalize(std::unique_ptr<Mp4Writer>);
  std::unique_ptr<Impl> impl_;
};

// Creates the output folder when missing.
std::expected<std::unique_ptr<Mp4Writer>, std::string> open_writer(const std::filesystem::path& path, std::int32_t width,
                                                                   std::int32_t height, std::uint32_t fps,
                                                                   std::uint32_t bitrate, bool has_audio);

std::expected<void, std::string> write_video(Mp4Writer& w, const std::uint8_t* nv12, std::size_t len,
                                             std::int64_t sample_time, std::int64_t duration);

// `count` counts both channels. No audio stream or count 0: nothing is written.
std::expected<void, std::string> write_audio(Mp4Writer& w, const std::int16_t* samples, std::size_t count,
                                             std::int64_t sample_time, std::int64_t duration);

// Flushes the encoders, completes the file and releases the writer in every case.
std::expected<void, std::string> finalize(std::unique_ptr<Mp4Writer> w);

// Once per process; every caller gets the same kept outcome.
std::expected<void, std::string> ensure_media_runtime();

}  // namespace tavrino::recorder
