// Speech follow rules: script words and their folding, the matcher's scores, window and moves,
// the 16 kHz mono PCM fed to the recogniser, and the voice-activity decision.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "speech_sync/script_words.hpp"

namespace tavrino::speech {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks the two halves of speech following. On the text side, tokenize_script yields words with a
// lowercase and a folded form, word_pair_score compares two of them, and match_heard_words uses
// such comparisons to move the position inside a FollowScript. On the audio side, samples are
// scaled, mixed to mono, resampled into 16-bit bytes, and their level drives a talking or silent
// decision. FollowScript, Resampler and VoiceActivityGate carry state from call to call, so the
// tests that feed them in steps depend on the order of those steps.
Pairs words_of(std::string_view text) {
  Pairs out;
  for (const WordToken& t : tokenize_script(text)) out.emplace_back(t.lower, t.folded);
  return out;
}

WordToken token(std::string_view word) {
  const std::vector<WordToken> t = tokenize_script(word);
  // This expectation does not stop the test, so the return below still has to cope with an empty
  // list, on which front() would be undefined.
  EXPECT_EQ(t.size(), 1u) << word;
  return t.empty() ? WordToken{} : t.front();
}

// The first form of each pair keeps its accents in lower case, and the second drops the Vietnamese
// marks: "Được" gives "được" and "duoc". Bytes that are not valid UTF-8 end a word instead of
// joining it.
TEST(ScriptWordsTokenize, SplitLowerAndFold) {
  struct Case {
    const char* what;
    std::string text;
    Pairs words;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"no word characters", " ,.!? — ", {}},
      {"punctuation splits, case lowered", "Hello, WORLD!", {{"hello", "hello"}, {"world", "world"}}},
      {"apostrophe splits", "can't", {{"can", "can"}, {"t", "t"}}},
      {"underscore and digits join", "snake_case x2 2026", {{"snake_case", "snake_case"}, {"x2", "x2"}, {"2026", "2026"}}},
      {"other numbers are words", "\u0663\u0664 \u00BD", {{"\u0663\u0664", "\u0663\u0664"}, {"\u00BD", "\u00BD"}}},
      {"Vietnamese tones folded", "Được rồi", {{"được", "duoc"}, {"rồi", "roi"}}},
      {"capital Vietnamese", "ĐÀ NẴNG", {{"đà", "da"}, {"nẵng", "nang"}}},
      {"every vowel family", "ặ ệ ị ợ ự ỹ ý ư ơ ă ĩ ũ",
       {{"ặ", "a"}, {"ệ", "e"}, {"ị", "i"}, {"ợ", "o"}, {"ự", "u"}, {"ỹ", "y"},
        {"ý", "y"}, {"ư", "u"}, {"ơ", "o"}, {"ă", "a"}, {"ĩ", "i"}, {"ũ", "u"}}},
      {"other accents stay", "Ä Ç Ñ Ö ü", {{"ä", "ä"}, {"ç", "ç"}, {"ñ", "ñ"}, {"ö", "ö"}, {"ü", "ü"}}},
      {"letters beside the table stay", "ÿ ò ó ô õ ö", {{"ÿ", "ÿ"}, {"ò", "o"}, {"ó", "o"}, {"ô", "o"}, {"õ", "o"}, {"ö", "ö"}}},
      // A combining mark is no letter: decomposed text splits exactly as the canvas page does.
      {"combining mark splits", "cafe\u0301 ok", {{"cafe", "cafe"}, {"ok", "ok"}}},
      {"ideographs", "日本語です", {{"日本語です", "日本語です"}}},
      {"invalid byte separates", "ab\xFF" "cd", {{"ab", "ab"}, {"cd", "cd"}}},
      {"truncated sequence at the end", "ab\xE1\xBB", {{"ab", "ab"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.what;
}

// The scores form steps: 1.0 for equal lowercase forms, 0.78 when only the folded forms agree,
// 0.45 for a shared start of three characters, and 0 otherwise. The limits on length belong to the
// 0.45 step alone, as "di" against "đi" shows: two letters, yet 0.78.
TEST(ScriptWordsScore, PairScores) {
  struct Case {
    const char* heard;
    const char* script;
    double score;
  };
  const Case cases[] = {
      {"được", "được", 1.0},
      {"duoc", "được", 0.78},  // toneless speech against the toned script
      {"di", "đi", 0.78},
      {"recognise", "recognize", 0.45},
      {"cat", "cats", 0.45},
      {"cat", "catsup", 0.0},    // lengths 3 and 6 differ by more than 2
      {"cat", "catss", 0.45},    // by exactly 2
      {"ca", "cab", 0.0},        // under 3 bytes
      {"dog", "cat", 0.0},
      {"ñab", "ñac", 0.0},       // first three characters, not bytes, must agree
      {"ñabx", "ñaby", 0.45},
      {"dươngx", "duongy", 0.45},  // the prefix is taken from the folded forms
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(word_pair_score(token(c.heard), token(c.script)), c.score) << c.heard << " / " << c.script;
}

// "f0 f1 … f{n-1}" with some words replaced.
std::string filler_script(std::size_t n, std::vector<std::pair<std::size_t, std::string>> at) {
  std::vector<std::string> w;
  // The fillers share no three-letter start with the words the tests listen for, so they score 0
  // and only the replaced words can cause a move.
  for (std::size_t i = 0; i < n; ++i) w.push_back("f" + std::to_string(i));
  // The index is not checked, so each replacement must lie below n.
  for (auto& [i, s] : at) w[i] = s;
  std::string out;
  for (const std::string& s : w) out += s + " ";
  return out;
}

TEST(ScriptWordsMatch, ScoresWindowAndMoves) {
  struct Case {
    const char* what;
    std::string script;
    std::size_t position;
    std::string heard;
    std::optional<std::size_t> moved;
  };
  const Case cases[] = {
      {"exact word 37 ahead", filler_script(60, {{47, "apple"}}), 10, "apple", 47},
      {"exact word 38 ahead is outside", filler_script(60, {{48, "apple"}}), 10, "apple", std::nullopt},
      {"exact word 3 back", filler_script(60, {{7, "apple"}}), 10, "apple", 7},
      {"exact word 4 back is outside", filler_script(60, {{6, "apple"}}), 10, "apple", std::nullopt},
      {"a single prefix match does not move", filler_script(20, {{5, "recognize"}}), 0, "recognise", std::nullopt},
      {"toneless single word", filler_script(20, {{5, "được"}}), 0, "duoc", 5},
      // 0.78 − 0.025 × 32 is below zero.
      {"toneless single word too far", filler_script(60, {{32, "được"}}), 0, "duoc", std::nullopt},
      {"heard case does not matter", filler_script(20, {{3, "hello"}}), 0, "HELLO", 3},
      {"nearer pair wins (1.75 over 1.5)", filler_script(40, {{10, "alpha"}, {11, "beta"}, {20, "alpha"}, {21, "beta"}}), 0,
       "alpha beta", 11},
      {"equal distance: earlier start wins", filler_script(40, {{8, "alpha"}, {9, "beta"}, {12, "alpha"}, {13, "beta"}}), 10,
       "alpha beta", 9},
      {"two words need two hits", filler_script(20, {{5, "beta"}}), 0, "zzz beta", std::nullopt},
      {"exact plus prefix reaches 1.35", filler_script(20, {{5, "alpha"}, {6, "recognize"}}), 0, "alpha recognise", 6},
      {"toneless plus prefix stays under 1.35", filler_script(20, {{5, "được"}, {6, "recognize"}}), 0, "duoc recognise",
       std::nullopt},
      {"position is the script word under the last heard word", filler_script(20, {{4, "one"}, {5, "two"}, {6, "three"}}), 0,
       "one two three", 6},
      // With all five heard words the far full match (5 − 0.5) would beat the near one (4).
      {"only the last four heard words count",
       filler_script(40, {{0, "b"}, {1, "c"}, {2, "d"}, {3, "e"}, {20, "a"}, {21, "b"}, {22, "c"}, {23, "d"}, {24, "e"}}), 0,
       "a b c d e", 3},
      {"pair at the very end", filler_script(10, {{8, "alpha"}, {9, "beta"}}), 5, "x alpha beta", 9},
      {"last script word alone cannot satisfy two hits", filler_script(10, {{9, "omega"}}), 5, "foo omega", std::nullopt},
      {"nothing heard", filler_script(10, {}), 0, " ... ", std::nullopt},
      {"empty script", "", 0, "hello", std::nullopt},
      {"position past a shorter script", filler_script(5, {{4, "apple"}}), 100, "apple", std::nullopt},
  };
  for (const Case& c : cases) {
    FollowScript s{tokenize_script(c.script), c.position};
    EXPECT_EQ(match_heard_words(s, c.heard), c.moved) << c.what;
    // The position moves in place to the returned index; without a match it must stay as it was,
    // even when it lies past the end of the script.
    EXPECT_EQ(s.position, c.moved.value_or(c.position)) << c.what;
  }
}

TEST(ScriptWordsMatch, FollowsAReadingFromTheTop) {
  // One script object serves all the steps, so each search starts where the previous one ended.
  // That also separates the two "được", at words 10 and 13: the words heard before it decide which
  // is meant.
  FollowScript s{tokenize_script("Xin chào các bạn. Hôm nay chúng ta nói về được và không được."), 0};
  const std::pair<const char*, std::size_t> steps[] = {
      {"xin chao", 1}, {"xin chao cac ban", 3}, {"hom nay chung", 6}, {"ta noi ve duoc", 10}, {"va khong duoc", 13}};
  for (const auto& [heard, at] : steps) EXPECT_EQ(match_heard_words(s, heard), at) << heard;
}

TEST(ScriptWordsAudio, SampleScaleAndDownmix) {
  EXPECT_FLOAT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
  EXPECT_FLOAT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
  // Unsigned samples are centred on 32768, so 49152 becomes (49152 − 32768) / 32768 = 0.5.
  EXPECT_FLOAT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_FLOAT_EQ(sample_to_float(std::uint16_t{49152}), 0.5f);

  struct Case {
    std::vector<float> in;
    unsigned channels;
    std::vector<float> out;
  };
  // Zero channels is treated as mono, which avoids a division by zero.
  const Case cases[] = {
      {{1, 3, 5, 7}, 2, {2, 6}},
      {{1, 3, 5}, 2, {2, 5}},  // a trailing half frame averages what it has
      {{1, 2, 6, 4}, 3, {3, 4}},
      {{1, 2}, 1, {1, 2}},
      {{1, 2}, 0, {1, 2}},
      {{}, 2, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(downmix_to_mono(c.in, c.channels), c.out) << c.channels;
}

std::vector<std::int16_t> as_samples(const std::vector<std::uint8_t>& pcm) {
  std::vector<std::int16_t> out;
  // Testing i + 1 keeps an odd last byte from being read past the end, and also holds for an empty
  // vector, where size() − 1 would wrap around.
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i] | (pcm[i + 1] << 8))));
  return out;
}

// An output sample needs the input sample after it, which explains the counts. At 16000 the last
// input still waits for a successor, leaving 15999; at 8000 the last usable position is 7998.5,
// which is output number 15998.
TEST(ScriptWordsResample, OneSecondAtEachRate) {
  struct Case {
    double rate;
    std::size_t chunk;
    double step;
    std::size_t samples_out;
  };
  const Case cases[] = {
      {48000, 480, 3.0, 16000}, {48000, 7, 3.0, 16000},   {44100, 441, 2.75625, 16000},
      {44100, 1000, 2.75625, 16000}, {16000, 160, 1.0, 15999}, {8000, 80, 0.5, 15998},
      {4000, 80, 0.5, 15998},  // below 8000 counts as 8000
  };
  for (const Case& c : cases) {
    // A slow ramp, which linear interpolation reproduces exactly up to rounding.
    const auto total = static_cast<std::size_t>(std::max(c.rate, 8000.0));
    std::vector<float> in(total);
    // The ramp stays below 48000 / 65536, about 0.73, so clamping never bends it.
    for (std::size_t n = 0; n < total; ++n) in[n] = static_cast<float>(n) / 65536.0f;
    Resampler r(c.rate);
    EXPECT_DOUBLE_EQ(r.step(), c.step);
    std::vector<std::uint8_t> pcm;
    // The chunks go through one resampler, so its position must survive each boundary; 7 is no
    // multiple of the step 3, which makes the boundaries fall at changing places within a step.
    for (std::size_t at = 0; at < total; at += c.chunk)
      r.push(std::span(in).subspan(at, std::min(c.chunk, total - at)), pcm);
    const std::vector<std::int16_t> out = as_samples(pcm);
    ASSERT_EQ(out.size(), c.samples_out) << c.rate << " / " << c.chunk;
    for (std::size_t j = 0; j < out.size(); j += 997) {
      // For example, output 997 at 48 kHz sits at input 2991, and 2991 / 65536 × 32767 = 1495.45,
      // cut to 1495.
      const double want = std::trunc(static_cast<double>(j) * c.step / 65536.0 * 32767.0);
      EXPECT_NEAR(out[j], want, 1.0) << c.rate << " sample " << j;
    }
  }
}

TEST(ScriptWordsResample, At48kTakesEveryThirdSample) {
  std::vector<float> in(4800);
  // Only every third sample is 0.5, so a position that drifts by even one sample, or blends in a
  // neighbour, shows up as another value.
  for (std::size_t n = 0; n < in.size(); ++n) in[n] = (n % 3 == 0) ? 0.5f : -0.9f;
  Resampler r(48000);
  std::vector<std::uint8_t> pcm;
  // The cut leaves input 1233, a multiple of 3, as the last sample of the first push; its output
  // can only be written once the second push brings sample 1234.
  r.push(std::span(in).first(1234), pcm);
  r.push(std::span(in).subspan(1234), pcm);
  const std::vector<std::int16_t> out = as_samples(pcm);
  ASSERT_EQ(out.size(), 1600u);
  for (std::int16_t s : out) ASSERT_EQ(s, 16383);
}

// Clamping acts on the scaled value: −1.5 × 32767 = −49150.5 is cut to −32768, whereas limiting
// the input to −1 first would give −32767. At 16 kHz the step is 1, so no interpolation blurs the
// numbers.
TEST(ScriptWordsResample, ClampTruncateLittleEndian) {
  Resampler r(16000);
  std::vector<std::uint8_t> pcm;
  const float in[] = {1.5f, -1.5f, -0.5f, 0.25f, 0.0f};
  r.push(in, pcm);
  // 32767, −32768, −16383 (towards zero, not −16384), 8191; the last sample waits for its successor.
  const std::vector<std::uint8_t> want = {0xFF, 0x7F, 0x00, 0x80, 0x01, 0xC0, 0xFF, 0x1F};
  EXPECT_EQ(pcm, want);
}

TEST(ScriptWordsVoice, RmsLevel) {
  struct Case {
    std::vector<float> in;
    double level;
  };
  // An empty block has level 0 rather than a division by zero; {0, 0, 0, 0.2} gives the root of
  // 0.04 / 4, which is 0.1.
  const Case cases[] = {{{}, 0.0}, {{0.5f, -0.5f}, 0.5}, {{0.3f, 0.4f}, std::sqrt(0.125)}, {{0, 0, 0, 0.2f}, 0.1}};
  for (const Case& c : cases) EXPECT_NEAR(rms_level(c.in), c.level, 1e-6);
}

// The gate returns a value only when its state changes and nullopt otherwise. Speech at 80 ms
// holds through 680 ms and ends at the next step, 720; the quieter sound at 1200 restarts the 600
// ms, so the second end comes at 1840.
TEST(ScriptWordsVoice, ThresholdAndHold) {
  struct Step {
    int t_ms;
    double level;
    std::optional<bool> report;
  };
  const Step steps[] = {
      {0, 0.0, std::nullopt},      // silent at start, nothing posted
      {40, 0.0139, std::nullopt},  // just under the threshold
      {80, 0.014, true},           // the threshold itself counts
      {120, 0.0, std::nullopt},
      {500, 0.0, std::nullopt},    // a short pause keeps talking
      {680, 0.0, std::nullopt},    // exactly 600 ms later: still talking
      {720, 0.0, false},
      {760, 0.0, std::nullopt},
      {800, 0.5, true},
      {1200, 0.02, std::nullopt},  // renewed, so the hold counts from here
      {1800, 0.0, std::nullopt},
      {1840, 0.0, false},
  };
  VoiceActivityGate gate;
  // Times are passed in, so the hold is tested exactly and without waiting.
  const VoiceActivityGate::Clock::time_point t0{};
  for (const Step& s : steps) {
    EXPECT_EQ(gate.step(s.level, t0 + std::chrono::milliseconds(s.t_ms)), s.report) << s.t_ms;
    EXPECT_EQ(gate.talking(), s.report.value_or(gate.talking())) << s.t_ms;
  }
}

}  // namespace
}  // namespace tavrino::speech
