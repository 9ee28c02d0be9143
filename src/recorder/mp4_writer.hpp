#pragma once
// H.264 + AAC in MP4 over FFmpeg. The file is written fragmented (about one fragment a second)
// so that a recording cut off by a crash or a kill still plays up to its last fragment;
// finalize() completes it with its index and duration.
//
// Video: NV12 frames of the opened size, H.264 Main profile at the given bitrate and frame rate;
// a hardware encoder (VA-API, when a render node exists) is tried first and libx264 on the
// retry (video_encoder.hpp). Frame times need not be consecutive slots: a frame lasts until the
// next frame's time (the last one its given duration); times are rounded to frame slots (1 / fps,
// or 1 / time_scale when the writer was opened with one) and a time that rounds onto the previous frame's slot or before it takes the next slot, so no
// frame is ever refused or reordered. Audio (optional): interleaved signed 16-bit stereo PCM at
// 48 kHz in chunks of any size, encoded as AAC-LC at 192 kbit/s; its track starts at time 0 with
// the video and then counts samples. Times and durations are in 100-ns units. A writer is used
// on one thread (the speed calls included).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "recorder/video_encoder.hpp"

namespace tavrino::recorder {

class Mp4Writer {
 public:
  ~Mp4Writer();  // without finalize(): releases everything; the file keeps its complete fragments
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  bool has_audio() const;
  std::int32_t width() const;
  std::int32_t height() const;
  std::uint32_t fps() const;
  // The video encoder in use ("libx264", "h264_vaapi") and its speed steps (video_encoder.hpp):
  // 0 is the opening setting, video_speed_steps() the fastest.
  const char* video_encoder() const;
  int video_speed_steps() const;
  int video_speed() const;
  int set_video_speed(int step);

  struct Impl;
  explicit Mp4Writer(std::unique_ptr<Impl> impl);

 private:
  friend std::expected<void, std::string> write_video(Mp4Writer&, const Nv12View&, std::int64_t, std::int64_t);
  friend std::expected<void, std::string> write_audio(Mp4Writer&, const std::int16_t*, std::size_t);
  friend std::expected<void, std::string> finalize(std::unique_ptr<Mp4Writer>);
  std::unique_ptr<Impl> impl_;
};

// Creates the output folder when missing. `time_scale` (ticks per second, 0: `fps`) sets the
// video's time slots: a file whose frames come at irregular times (the editor's re-encode of a
// variable-rate clip) asks for fine ticks so that each frame keeps its own time; `fps` then
// only drives the rate control and the keyframe interval. `live`: a recording paced by the
// screen (the encoder's threads bounded); false for a file job (see open_x264_encoder).
std::expected<std::unique_ptr<Mp4Writer>, std::string> open_writer(const std::filesystem::path& path, std::int32_t width,
                                                                   std::int32_t height, std::uint32_t fps,
                                                                   std::uint32_t bitrate, bool has_audio,
                                                                   std::uint32_t time_scale = 0, bool live = true);

// One NV12 picture of the opened size, read in place (planes with their strides) and not kept.
std::expected<void, std::string> write_video(Mp4Writer& w, const Nv12View& picture, std::int64_t sample_time,
                                             std::int64_t duration);
// The same from one contiguous buffer: Y (stride = width), then UV; `len` at least
// width * height * 3 / 2.
std::expected<void, std::string> write_video(Mp4Writer& w, const std::uint8_t* nv12, std::size_t len,
                                             std::int64_t sample_time, std::int64_t duration);

// `count` counts both channels. No audio stream or count 0: nothing is written. The samples
// follow the ones written before: the audio track starts at time 0 and runs on by its samples.
std::expected<void, std::string> write_audio(Mp4Writer& w, const std::int16_t* samples, std::size_t count);

// Flushes the encoders, completes the file and releases the writer in every case.
std::expected<void, std::string> finalize(std::unique_ptr<Mp4Writer> w);

// Once per process; every caller gets the same kept outcome.
std::expected<void, std::string> ensure_media_runtime();

}  // namespace tavrino::recorder
