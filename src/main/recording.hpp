#pragma once
// Starting, pausing and finishing a recording on the main thread.
#include <chrono>
#include <memory>
#include <thread>

#include "capture/capture_types.hpp"
#include "main/app.hpp"
#include "recorder/event_log.hpp"
#include "recorder/recorder_thread.hpp"

namespace tavrino::app {

struct RecordingSession {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<recorder::PauseClock> pause_clock = std::make_shared<recorder::PauseClock>();
  std::chrono::steady_clock::time_point start;
  capture::ScreenRect capture_rect;
  std::filesystem::path video_path;

  // The recorder thread's result, handed over when it returns.
  struct Result {
    std::optional<recorder::RecordingOutcome> outcome;
  };
  std::shared_ptr<Result> result = std::make_shared<Result>();
  std::thread thread;

  ~RecordingSession();
};

void start_recording(App& app);
void finish_recording(App& app, std::unique_ptr<util::Payload> outcome);
void toggle_pause(App& app);

}  // namespace tavrino::app
