#pragma once
// Encoding on a thread of its own, a few frames behind the frame loop. A keyframe or a busy
// moment of the encoder then no longer delays the next grab: the loop converts a frame straight
// into one of the stage's NV12 pictures (the encoder reads it there, no copy in between), hands it
// over with its audio chunk and goes on, and the encoder catches up. When the encoder falls
// behind (its queue grows, its time per frame nears the frame interval, or the process uses
// nearly all of its CPUs) the stage steps it to a cheaper setting before the queue is full, and
// back after a sustained margin (next_speed below).
//
// Threads: the frame loop (one thread) calls every member; the writer is used only on the
// stage's thread from construction to drain(), and the caller finalizes it afterwards. The
// stage's thread runs a few steps nicer than the loop, like the encoder's own threads.
// Ownership: the stage borrows the writer, which must outlive it. A target or buffer returned
// by next_* belongs to the loop until the next submit or submit_repeat.
// Errors: the first failed video write is kept (error()); later frames are then dropped unwritten.
// A failed audio write loses only that chunk of sound: the stage counts it, keeps the first text
// (audio_failures()) and goes on writing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recorder/mp4_writer.hpp"

namespace tavrino::recorder {

// Frames that may wait: about half a second, at least four. The encoder's start (its buffers,
// threads and first keyframe) takes a few hundred milliseconds on a busy machine, and a step to a
// faster setting needs a few frames to show; a queue that absorbs both costs no frame interval
// (at 2560 x 1440, 15 pictures are about 80 MB).
inline std::size_t encode_queue_depth(std::uint32_t fps) { return fps / 2 < 4 ? 4 : fps / 2; }

// What the stage knows after writing a frame.
struct SpeedSample {
  std::size_t queued = 0;   // frames still waiting
  std::size_t depth = 4;    // frames that may wait
  double encode_ms = 0;     // smoothed time the stage spends writing one frame
  double interval_ms = 33.3;
  double load = -1;         // the process's CPU time over wall time × its CPUs, recently; < 0 unknown
};

struct SpeedState {
  int step = 0;                   // 0 = the encoder's opening setting
  int max_step = 0;
  std::uint32_t since_change = 0; // frames since the last step
  std::uint32_t calm = 0;         // consecutive frames with a margin
  std::uint32_t calm_needed = 0;  // calm frames before a step back; 0 = a second's worth
  std::uint32_t frames = 0;       // frames seen
  bool last_was_back = false;
};

// The stepping rule, applied after every written frame. Faster, one step, when the queue is half
// full, the time per frame reaches 80 % of the interval or the load 92 %; after a step faster
// the next one waits until the first could show (half the queue depth in frames) unless the
// queue is all but full; after a step back it is taken at once. During the first second only a
// queue all but full counts: the encoder's first frames pay for its start (buffers, threads, the
// first keyframe), which says nothing about its pace. Back, one step, after `calm_needed` frames
// (at first a second's worth) in a row with at most one frame waiting, under half the interval
// per frame and under 70 % load; a step back that has to be undone within that time doubles the
// calm needed for the next one (up to a minute), so the speed does not swing.
SpeedState next_speed(SpeedState state, const SpeedSample& sample, std::uint32_t fps);

struct Nv12Target {
  std::uint8_t* y;
  std::size_t y_stride;
  std::uint8_t* uv;
  std::size_t uv_stride;
};

class EncodeStage {
 public:
  // Holds at most `depth` frames waiting for the encoder. `audio_fault` (test builds only): every
  // audio write fails with "WriteSample(audio) failed: " + this text instead of writing, as when
  // the audio encoder fails while the video goes on.
  EncodeStage(Mp4Writer& writer, std::size_t depth, std::optional<std::string> audio_fault = std::nullopt);
  ~EncodeStage();
  EncodeStage(const EncodeStage&) = delete;
  EncodeStage& operator=(const EncodeStage&) = delete;

  // The picture to convert the next frame into (the writer's size); waits while `depth` frames
  // are already queued.
  Nv12Target next_video_frame();
  // The next frame's audio chunk (left as it is given to submit; empty: no audio for it).
  std::vector<std::int16_t>& next_audio_buffer();
  // Queues the picture just filled and the audio chunk. Times in 100-ns units; they need not be
  // consecutive frame slots (the writer gives each frame its true duration).
  void submit(std::int64_t time, std::int64_t duration);
  // Queues the previous picture again (the screen did not change) with the audio chunk; nothing
  // is queued before a first submit. A picture taken by next_video_frame stays the loop's.
  void submit_repeat(std::int64_t time, std::int64_t duration);
  std::size_t queued() const;
  // The first video write error, once one has happened.
  std::optional<std::string> error() const;
  // Frames written so far.
  std::uint64_t written() const;
  // Audio chunks that could not be written so far, and the first one's error text.
  struct AudioFailures {
    std::uint64_t count = 0;
    std::optional<std::string> first;
  };
  AudioFailures audio_failures() const;
  // The encoder's speed step now (0: its opening setting) and the fastest it has.
  int speed_step() const { return speed_step_.load(std::memory_order_relaxed); }
  // Steps taken to faster settings so far.
  std::uint64_t speed_ups() const { return speed_ups_.load(std::memory_order_relaxed); }
  // Waits until everything queued is written and stops the thread.
  void drain();
  // Drains, then writes the sound that ends the file on the loop's thread, counted like every
  // other audio chunk.
  void write_final_audio(const std::vector<std::int16_t>& samples);


 private:
  struct Picture {
    std::vector<std::uint8_t> nv12;
    int refs = 0;  // queued frames showing it, the kept last picture, the loop's reservation
  };
  struct Entry {
    std::size_t picture = 0;
    std::vector<std::int16_t> audio;
    std::int64_t time = 0, duration = 0;
  };
  void reserve_entry(std::unique_lock<std::mutex>& lock);
  Picture& reserve_picture(std::unique_lock<std::mutex>& lock);
  void queue(std::size_t picture, std::int64_t time, std::int64_t duration);
  // Writes one chunk; its error text when it failed.
  std::optional<std::string> write_audio_chunk(const std::vector<std::int16_t>& samples);
  void run();

  Mp4Writer& writer_;
  const std::size_t depth_;
  const std::size_t width_, height_;  // of the writer's pictures, read once
  const std::size_t frame_bytes_;
  const int max_speed_step_;
  std::vector<Picture> pictures_;
  std::vector<Entry> entries_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> queued_;  // entry indices, oldest first
  std::size_t filling_ = 0;         // the entry the loop fills next
  bool filling_reserved_ = false;
  std::optional<std::size_t> reserved_picture_;
  std::optional<std::size_t> last_picture_;
  bool stopping_ = false;
  std::optional<std::string> error_;
  std::uint64_t written_ = 0;
  const std::optional<std::string> audio_fault_;
  AudioFailures audio_failures_;
  std::atomic<int> speed_step_{0};
  std::atomic<std::uint64_t> speed_ups_{0};
  std::jthread thread_;
};

}  // namespace tavrino::recorder
