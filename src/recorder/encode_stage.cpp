#include "recorder/encode_stage.hpp"

namespace tavrino::recorder {

EncodeStage::EncodeStage(Mp4Writer& writer, std::size_t depth) : writer_(writer), slots_(depth < 1 ? 1 : depth) {
  thread_ = std::thread([this] { run(); });
}

EncodeStage::~EncodeStage() { drain(); }

std::vector<std::uint8_t>& EncodeStage::next_video_buffer() {
  std::unique_lock lock(mutex_);
  if (!filling_reserved_) {
    // Slots are filled and written in ring order, so the queue always holds the slots just
    // before `filling_`; while fewer than all are queued, `filling_` itself is free.
    changed_.wait(lock, [&] { return queued_.size() < slots_.size(); });
    filling_reserved_ = true;
  }
  return slots_[filling_].video;
}

std::vector<std::int16_t>& EncodeStage::next_audio_buffer() {
  next_video_buffer();
  return slots_[filling_].audio;
}

void EncodeStage::submit(std::int64_t time, std::int64_t duration) {
  {
    std::lock_guard lock(mutex_);
    if (!filling_reserved_) return;
    slots_[filling_].time = time;
    slots_[filling_].duration = duration;
    queued_.push_back(filling_);
    filling_reserved_ = false;
    filling_ = (filling_ + 1) % slots_.size();
  }
  changed_.notify_all();
}

std::optional<std::string> EncodeStage::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

std::uint64_t EncodeStage::written() {
  std::lock_guard lock(mutex_);
  return written_;
}

void EncodeStage::drain() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EncodeStage::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;  // stopping and nothing left
    Slot& slot = slots_[queued_.front()];
    const bool failed = error_.has_value();
    lock.unlock();
    // The slot stays queued (so the loop cannot refill it) until it is written.
    if (!failed) {
      if (auto w = write_video(writer_, slot.video.data(), slot.video.size(), slot.time, slot.duration); !w) {
        lock.lock();
        error_ = w.error();
        lock.unlock();
      } else {
        if (!slot.audio.empty())
          (void)write_audio(writer_, slot.audio.data(), slot.audio.size(), slot.time, slot.duration);  // ignored
        lock.lock();
        ++written_;
        lock.unlock();
      }
    }
    lock.lock();
    queued_.pop_front();
    changed_.notify_all();
  }
}

}  // namespace tavrino::recorder
