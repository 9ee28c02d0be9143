#pragma once
// Encoding on a thread of its own, a few frames behind the frame loop. A keyframe or a busy
// moment of the encoder then no longer delays the next grab: the loop hands over a converted
// frame and its audio chunk and goes on, and the encoder catches up. The writer stays on one
// thread (this stage's), and frames and chunks reach it in order with the loop's timestamps.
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

// Frames that may wait: about a sixth of a second, at least four.
inline std::size_t encode_queue_depth(std::uint32_t fps) { return fps / 6 < 4 ? 4 : fps / 6; }

class EncodeStage {
 public:
  // Holds at most `depth` frames waiting for the encoder.
  EncodeStage(Mp4Writer& writer, std::size_t depth);
  ~EncodeStage();
  EncodeStage(const EncodeStage&) = delete;
  EncodeStage& operator=(const EncodeStage&) = delete;

  // A buffer to fill for the next frame; waits while `depth` frames are already queued.
  std::vector<std::uint8_t>& next_video_buffer();
  std::vector<std::int16_t>& next_audio_buffer();
  // Queues the buffers just filled; an empty audio buffer means no audio for this frame.
  void submit(std::int64_t time, std::int64_t duration);
  // The first video write error, once one has happened.
  std::optional<std::string> error();
  // Frames written so far.
  std::uint64_t written();
  // Waits until everything queued is written and stops the thread.
  void drain();

 private:
  struct Slot {
    std::vector<std::uint8_t> video;
    std::vector<std::int16_t> audio;
    std::int64_t time = 0, duration = 0;
  };
  void run();

  Mp4Writer& writer_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> queued_;  // slot indices, oldest first
  std::size_t filling_ = 0;         // the slot the loop fills next
  bool filling_reserved_ = false;
  bool stopping_ = false;
  std::optional<std::string> error_;
  std::uint64_t written_ = 0;
  std::thread thread_;
};

}  // namespace tavrino::recorder
