#include "speech_sync/voice_workers.hpp"

#include <condition_variable>
#include <cstdio>
#include <optional>

#include "recorder/pulse_capture.hpp"
#include "speech_sync/addon_rules.hpp"
#include "speech_sync/addon_status.hpp"
#include "speech_sync/recognizer_text.hpp"
#include "speech_sync/vosk_library.hpp"
#include "util/bounded_channel.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"

namespace tavrino::speech {

namespace {

using namespace std::chrono_literals;
using Chunk = std::vector<float>;

constexpr auto k_activity_period = 40ms;
constexpr auto k_chunk_wait = 80ms;
constexpr std::size_t k_chunk_capacity = 64;
// open_microphone always delivers 48 kHz stereo, whatever the device runs at.
constexpr double k_capture_rate = 48000;
constexpr unsigned k_capture_channels = 2;

// One line, in one write, so that lines of the two threads never mix.
void warn(const char* prefix, bool server) {
  const std::string line = std::string(prefix) +
                           (server ? "connection to the sound server lost" : "microphone stream lost") + "\n";
  std::fputs(line.c_str(), stderr);
}

// The voice workers take the default input for an empty setting, where a recording takes none.
std::unique_ptr<recorder::AudioSource> open_voice_microphone(const std::string& name, recorder::CaptureEvents events,
                                                             const std::atomic<bool>* stop) {
  const bool use_default = util::trim(name).empty() || util::trim(name) == "__default__";
  return recorder::open_microphone(use_default ? "__default__" : name, std::move(events), stop);
}

std::string microphone_failure() {
  return recorder::list_input_devices().empty() ? "No microphone input device found"
                                                : "Could not open microphone stream";
}

// Waits `period` or until a stop is requested; false once stopped.
bool pause_unless_stopped(std::stop_token stop, std::chrono::milliseconds period) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

// The microphone's loudness since the worker last looked: raised by the capture thread with a
// plain read-compare-write (a concurrent raise may be lost; the next buffer makes up for it),
// taken and reset by the worker in one exchange.
struct LevelMeter {
  std::atomic<float> level{0};
  void raise(float v) {
    if (v > level.load(std::memory_order_relaxed)) level.store(v, std::memory_order_relaxed);
  }
  float take() { return level.exchange(0, std::memory_order_relaxed); }
};

void run_voice_activity(std::stop_token stop, const std::atomic<bool>* stop_flag, std::string microphone,
                        double threshold, VoiceEvents events) {
  util::name_this_thread(util::ThreadRole::voice_activity);
  auto meter = std::make_shared<LevelMeter>();
  auto source = open_voice_microphone(
      microphone,
      recorder::CaptureEvents{
          [meter](std::chrono::steady_clock::time_point, std::span<const float> stereo) {
            meter->raise(static_cast<float>(rms_level(stereo)));
          },
          [](bool server) { warn("VAD_WARN: ", server); }},
      stop_flag);
  if (!source) {
    // A stop during the opening is not a failure to report.
    if (!stop.stop_requested() && events.fallback) events.fallback(microphone_failure());
    return;
  }
  VoiceActivityGate gate(threshold);
  while (pause_unless_stopped(stop, k_activity_period)) {
    if (auto changed = gate.step(meter->take(), VoiceActivityGate::Clock::now()); changed && events.activity)
      events.activity(*changed);
  }
  source.reset();  // releases the microphone before the thread ends
}

// Steps 1 to 5 of starting: the add-on, the library and the recogniser.
std::expected<VoskRecognizer, std::string> open_recognizer(const std::string& lang, const std::filesystem::path& root) {
  const std::string language = normalize_speech_lang(lang);
  if (!addon_status(root, language).ready) return std::unexpected("Level 2 speech pack is not installed.");
  auto library = VoskLibrary::load(engine_library(root));
  if (!library) return std::unexpected(library.error());
  auto folder = model_dir(root, language);
  if (!folder) return std::unexpected("Invalid model path");
  return VoskRecognizer::open(std::move(*library), *folder);
}

void run_speech_follow(std::stop_token stop, const std::atomic<bool>* stop_flag, std::string microphone,
                       std::string lang, std::filesystem::path root, std::shared_ptr<SharedFollowScript> script,
                       VoiceEvents events) {
  util::name_this_thread(util::ThreadRole::speech_follow);
  auto fail = [&](std::string text) {
    if (!stop.stop_requested() && events.fallback) events.fallback(std::move(text));
  };
  auto recognizer = open_recognizer(lang, root);
  if (!recognizer) return fail(recognizer.error());

  auto [sender, chunks] = util::BoundedChannel<Chunk>::make(k_chunk_capacity);
  std::shared_ptr<util::BoundedChannel<Chunk>::Sender> to_worker(std::move(sender));
  auto source = open_voice_microphone(
      microphone,
      recorder::CaptureEvents{
          [to_worker](std::chrono::steady_clock::time_point, std::span<const float> stereo) {
            // A full channel drops the chunk: recognition misses it but goes on.
            (void)to_worker->try_send(downmix_to_mono(stereo, k_capture_channels));
          },
          [](bool server) { warn("VOSK_MIC_WARN: ", server); }},
      stop_flag);
  to_worker.reset();  // the capture callback holds the only sender now
  if (!source) return fail(microphone_failure());  // the recogniser is freed on the way out
  if (stop.stop_requested()) return;

  if (events.waiting) events.waiting();
  Resampler resampler(k_capture_rate);
  std::vector<std::uint8_t> pcm;
  pcm.reserve(4096);
  RecognizerText texts;
  Chunk chunk;
  while (!stop.stop_requested()) {
    const auto got = chunks.recv(chunk, k_chunk_wait);
    if (got == util::BoundedChannel<Chunk>::Receiver::RecvResult::disconnected) break;
    if (got == util::BoundedChannel<Chunk>::Receiver::RecvResult::timeout) continue;
    resampler.push(chunk, pcm);
    if (pcm.size() < k_recognizer_block_bytes) continue;
    const int ended = recognizer->accept(pcm);
    pcm.clear();
    const auto text = texts.next(ended, ended == 1 ? recognizer->result() : recognizer->partial());
    if (!text) continue;
    std::optional<std::size_t> word;
    {
      std::lock_guard lock(script->mutex);
      word = match_heard_words(script->script, *text);
    }
    if (word && events.word) events.word(*word);
  }
  source.reset();  // the stream first, then the recogniser, the model and the library
}

}  // namespace

std::unique_ptr<VoiceWorker> VoiceWorker::start_voice_activity(std::string microphone, double threshold,
                                                               VoiceEvents events) {
  auto w = std::make_unique<VoiceWorker>(Key{});
  w->thread_ = std::jthread(
      [flag = w->stop_, microphone = std::move(microphone), threshold, events = std::move(events)](
          std::stop_token stop) mutable {
        run_voice_activity(stop, flag.get(), std::move(microphone), threshold, std::move(events));
      });
  return w;
}

std::unique_ptr<VoiceWorker> VoiceWorker::start_speech_follow(std::string microphone, std::string lang,
                                                              std::filesystem::path addon_root,
                                                              std::shared_ptr<SharedFollowScript> script,
                                                              VoiceEvents events) {
  auto w = std::make_unique<VoiceWorker>(Key{});
  w->thread_ = std::jthread([flag = w->stop_, microphone = std::move(microphone), lang = std::move(lang),
                             root = std::move(addon_root), script = std::move(script),
                             events = std::move(events)](std::stop_token stop) mutable {
    run_speech_follow(stop, flag.get(), std::move(microphone), std::move(lang), std::move(root), std::move(script),
                      std::move(events));
  });
  return w;
}

VoiceWorker::~VoiceWorker() {
  stop_->store(true);  // also cancels a microphone still being opened
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavrino::speech
