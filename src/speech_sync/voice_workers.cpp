// Placeholder until the workers land.
#include "speech_sync/voice_workers.hpp"

namespace tavrino::speech {

std::unique_ptr<VoiceWorker> VoiceWorker::start_voice_activity(std::string, double, VoiceEvents) { return nullptr; }
std::unique_ptr<VoiceWorker> VoiceWorker::start_speech_follow(std::string, std::string, std::filesystem::path,
                                                              std::shared_ptr<SharedFollowScript>, VoiceEvents events) {
  events.fallback("Level 2 speech pack is not installed.");
  return nullptr;
}
VoiceWorker::~VoiceWorker() = default;

}  // namespace tavrino::speech
