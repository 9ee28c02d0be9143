#pragma once
// Audio conversion and mixing for recordings: whatever a capture device delivers becomes 48 kHz
// stereo signed 16-bit samples (left, right interleaved) in a per-source queue, and the recorder
// drains the queues once per video frame into one summed chunk.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace tavrino::audio_mixer {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::uint32_t kChannels = 2;
// One second of canonical audio; the queue never holds more.
inline constexpr std::size_t kQueueCapacity = 96000;

// Interleaved float samples of `channels` channels at `rate` Hz → 48 kHz stereo. Only the first
// two channels are used; mono goes to both sides. Each buffer is resampled on its own.
std::vector<std::int16_t> to_stereo_48k(const float* samples, std::size_t count, std::uint32_t channels,
                                        std::uint32_t rate);

// Device sample formats a source may deliver; any other format means the source is not opened.
enum class SampleFormat { s16, u16, f32 };

inline float s16_to_float(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }
inline float u16_to_float(std::uint16_t v) { return static_cast<float>(static_cast<int>(v) - 32768) / 32768.0f; }

// Raw device bytes (whole samples; a trailing partial sample is ignored) → floats in `out`,
// which is resized and reused so that a steady buffer size allocates nothing.
void decode_samples(SampleFormat format, bool big_endian, const void* data, std::size_t bytes,
                    std::vector<float>& out);

// Canonical samples shared by a capture callback (appending) and the recorder (draining).
class SampleQueue {
 public:
  // When the queue is full, the oldest sample goes before each new one is added.
  void append(std::span<const std::int16_t> samples);
  void clear();
  std::size_t size() const;

 private:
  friend void drain_into(SampleQueue& queue, std::int32_t* chunk, std::size_t len);
  mutable std::mutex mutex_;
  std::deque<std::int16_t> samples_;
};

// Adds up to `len` samples from the front of the queue to chunk[0], chunk[1], … and removes
// them; a queue with fewer samples contributes what it has at the start of the chunk.
void drain_into(SampleQueue& queue, std::int32_t* chunk, std::size_t len);

// Audio frames that go with one video frame (48000 / fps, integer division).
inline std::size_t chunk_frames(std::uint32_t fps) { return fps == 0 ? 0 : kRate / fps; }

// One video frame's audio: `frames` stereo frames of the system sound plus the microphone
// (either may be null), each sum clamped to 16 bits, into `out`. `sums` and `out` are the
// caller's reused buffers: once sized, a steady chunk size allocates nothing.
void mix_chunk(SampleQueue* system, SampleQueue* microphone, std::size_t frames, std::vector<std::int32_t>& sums,
               std::vector<std::int16_t>& out);

}  // namespace tavrino::audio_mixer
