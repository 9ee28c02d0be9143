#pragma once
// The two voice workers behind the teleprompter's voice modes, each on a thread of its own:
//
//  - voice activity: measures the microphone's loudness every 40 ms and reports when the
//    speaker starts talking and when 600 ms of silence have passed;
//  - speech follow: feeds the microphone, as 16 kHz mono PCM, to the recogniser of the speech
//    add-on (libvosk.so, loaded at run time from the add-on folder) and reports the script word
//    the speaker has reached.
//
// Contract:
//  - A VoiceWorker is made and destroyed on the main thread. Destroying it sets its stop flag
//    and joins the thread. The voice-activity worker's 40 ms pause ends at once on a stop, the
//    speech worker waits at most 80 ms for a chunk of sound, and opening the microphone gives
//    up within a few tens of milliseconds, so joining takes little more than closing the
//    microphone (which never waits for the sound server). A speech worker still loading its
//    model finishes that first.
//  - The events are called on the worker thread (never on the sound library's thread) and must
//    only hand their value on (post it to the main window). `fallback` is called at most once,
//    when the worker cannot start (no microphone, no add-on, a broken library or model), with
//    the text to show; the worker then ends by itself. A worker stopped while starting ends
//    without a fallback.
//  - Losing the microphone while running is written to standard error ("VAD_WARN: ..." or
//    "VOSK_MIC_WARN: ...") and does not end the worker.
//  - The follow script is shared with the main thread under its mutex: the matcher holds it for
//    one match, the main thread for a rebuild or a reset.
//  - The microphone is chosen by name as for recordings ("" and "__default__" mean the default
//    input); when no input device exists at all the worker falls back with
//    "No microphone input device found".
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "speech_sync/script_words.hpp"

namespace tavrino::speech {

struct VoiceEvents {
  std::function<void(bool speaking)> activity;      // voice activity changed
  std::function<void(std::string text)> fallback;  // could not start; the status text
  std::function<void(std::size_t word)> word;       // the follow position moved to this word
  std::function<void()> waiting;                    // the microphone runs, recognition begins
};

struct SharedFollowScript {
  std::mutex mutex;
  FollowScript script;
};

class VoiceWorker {
  struct Key {};

 public:
  // `threshold` is the RMS level (full scale 1.0) at or above which a voice is heard.
  static std::unique_ptr<VoiceWorker> start_voice_activity(std::string microphone, double threshold,
                                                           VoiceEvents events);
  // `addon_root` is the speech add-on's folder; `lang` the recognition language setting.
  static std::unique_ptr<VoiceWorker> start_speech_follow(std::string microphone, std::string lang,
                                                          std::filesystem::path addon_root,
                                                          std::shared_ptr<SharedFollowScript> script,
                                                          VoiceEvents events);
  explicit VoiceWorker(Key) {}  // made by the two starts only
  ~VoiceWorker();  // stops and joins
  VoiceWorker(const VoiceWorker&) = delete;
  VoiceWorker& operator=(const VoiceWorker&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
};

}  // namespace tavrino::speech
