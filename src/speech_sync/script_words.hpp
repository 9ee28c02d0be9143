#pragma once
// The speech follow's pure rules: script words as the matcher and the canvas page split them,
// matching recognised text against the script, the microphone samples turned into the 16 kHz
// mono PCM the recogniser takes, and the voice-activity decision. Pure values and functions,
// callable from any thread; a FollowScript is guarded by its owner's lock, not here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::speech {

// One word of a text: `lower` is its Unicode lower case, `folded` is `lower` with the Vietnamese
// diacritics removed (đ → d, ợ → o …; other accented letters such as ä, ç, ñ stay).
struct WordToken {
  std::string lower;
  std::string folded;
  bool operator==(const WordToken&) const = default;
};

// Vietnamese folding of one code point; everything outside the table is returned unchanged.
char32_t fold_vietnamese(char32_t c);

// Every maximal run of Unicode letters, Unicode numbers and "_" is one word, in order — the
// canvas page's `[\p{L}\p{N}_]+`, so word indices agree on both sides. Bytes that are not UTF-8
// separate words.
std::vector<WordToken> tokenize_script(std::string_view text);

// 1.0 for equal `lower`, 0.78 for equal `folded`, 0.45 when both `folded` are at least 3 bytes,
// share their first three characters and differ in length by at most 2 bytes, else 0.
double word_pair_score(const WordToken& heard, const WordToken& script);

// The script being followed; `position` is the index of the last matched word (0 at start).
struct FollowScript {
  std::vector<WordToken> words;
  std::size_t position = 0;
};

// Aligns the last (up to) four heard words with the script, from three words before `position`
// to 37 after it, each pair scored as above, less 0.025 per word of distance. On a match
// `position` becomes the script word aligned with the last heard word and is returned (the caller
// reports it to the window); otherwise nothing changes and nullopt is returned.
std::optional<std::size_t> match_heard_words(FollowScript& script, std::string_view heard);
std::optional<std::size_t> match_heard_tokens(FollowScript& script, std::span<const WordToken> heard);

// Microphone samples on the scale where full scale is 1.0.
inline float sample_to_float(std::int16_t s) { return static_cast<float>(s) / 32768.0f; }
inline float sample_to_float(std::uint16_t s) { return (static_cast<float>(s) - 32768.0f) / 32768.0f; }

// Averages each frame of `channels` interleaved samples (at least 1); a trailing incomplete frame
// is averaged over the samples it has.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, unsigned channels);

inline constexpr double k_recognizer_rate = 16000;
inline constexpr std::size_t k_recognizer_block_bytes = 3200;  // 100 ms of 16-bit mono

// Streams mono float samples at the microphone's rate into 16-bit little-endian mono PCM at
// 16 kHz by linear interpolation, carrying the fractional read position across chunks. Rates
// below 8000 Hz count as 8000.
class Resampler {
 public:
  explicit Resampler(double input_rate);
  double step() const { return step_; }
  // Appends the PCM bytes this chunk completes to `pcm`.
  void push(std::span<const float> mono, std::vector<std::uint8_t>& pcm);

 private:
  double step_;
  double pos_ = 0;
  std::vector<float> buffer_;
};

// Root mean square of all samples of one buffer (all channels together); 0 for an empty one.
double rms_level(std::span<const float> samples);

inline constexpr double k_voice_threshold = 0.014;
inline constexpr std::chrono::milliseconds k_voice_hold{600};

// Talking = a level at or above the threshold was seen at most 600 ms ago. Stepped by the worker
// with the level it read and the time of the reading; starts silent and reports only changes.
class VoiceActivityGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit VoiceActivityGate(double threshold = k_voice_threshold) : threshold_(threshold) {}
  // The new state when it differs from the last reported one, else nullopt.
  std::optional<bool> step(double level, Clock::time_point now);
  bool talking() const { return talking_; }

 private:
  double threshold_;
  std::optional<Clock::time_point> last_voice_;
  bool talking_ = false;
};

}  // namespace tavrino::speech
