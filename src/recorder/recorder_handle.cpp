#include "recorder/recorder_handle.hpp"

#include <system_error>

#include "util/thread_name.hpp"

namespace tavrino::recorder {

std::expected<std::unique_ptr<RecorderHandle>, std::string> RecorderHandle::start(
    RecorderParams params, RecorderPlatform platform, std::function<void(RecordingOutcome)> finished) {
  std::unique_ptr<RecorderHandle> h(new RecorderHandle());
  params.stop = h->stop_;
  params.pause = h->pause_;
  // Reported exactly once: by the recorder as its last act, or here when it never got there.
  auto reported = std::make_shared<bool>(false);
  params.finished = [finished, reported](RecordingOutcome o) {
    *reported = true;
    if (finished) finished(std::move(o));
  };
  try {
    h->thread_ = std::jthread([params = std::move(params), platform = std::move(platform), result = h->result_,
                              finished = std::move(finished), reported]() mutable {
      util::name_this_thread(util::ThreadRole::recorder);
      const std::filesystem::path video = params.output_path;
      try {
        *result = run_recorder(std::move(params), platform);
      } catch (...) {
        // The outcome still arrives, so that its owner never waits for one that never comes.
        RecordingOutcome o;
        o.video_path = video;
        o.error = "Recorder thread terminated unexpectedly";
        *result = o;
        if (finished && !*reported) finished(std::move(o));
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return h;
}

RecorderHandle::~RecorderHandle() {
  if (thread_.joinable()) {
    request_stop();
    thread_.join();
  }
}

RecordingOutcome RecorderHandle::join() {
  if (thread_.joinable()) thread_.join();
  if (*result_) return **result_;
  RecordingOutcome o;
  o.error = "Recorder thread terminated unexpectedly";
  return o;
}

}  // namespace tavrino::recorder
