#pragma once
// One recording's recorder thread as its owner (the main thread) sees it: started with the
// recording's parameters, asked to pause, resume and stop, and joined.
//
// Threads: every member is called on the owner's thread. The recorder thread reports exactly
// once, through `finished`, as its very last act (also when run_recorder throws: the outcome is
// then "Recorder thread terminated unexpectedly"), so joining after that report never waits.
// Ownership: the handle owns the thread and the stop and pause flags; destroying it asks the
// thread to stop and joins it.
// Errors: a thread that cannot be started gives the system's text, and nothing runs.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "recorder/recorder_thread.hpp"

namespace tavrino::recorder {

class RecorderHandle {
 public:
  // `params.stop` and `params.pause` are the handle's own; whatever they held is replaced.
  static std::expected<std::unique_ptr<RecorderHandle>, std::string> start(
      RecorderParams params, RecorderPlatform platform, std::function<void(RecordingOutcome)> finished);
  ~RecorderHandle();
  RecorderHandle(const RecorderHandle&) = delete;
  RecorderHandle& operator=(const RecorderHandle&) = delete;

  void set_paused(bool paused) { pause_->store(paused); }
  void request_stop() { stop_->store(true); }
  bool stop_requested() const { return stop_->load(); }
  // Waits for the thread to end and gives its outcome.
  RecordingOutcome join();

 private:
  RecorderHandle() = default;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::optional<RecordingOutcome>> result_ = std::make_shared<std::optional<RecordingOutcome>>();
  std::jthread thread_;
};

}  // namespace tavrino::recorder
