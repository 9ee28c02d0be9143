/*
 * Splits text into words, scores heard words against script words and moves the script position to
 * the end of the best alignment. Sound takes a separate path: interleaved samples are averaged to
 * mono and resampled into PCM bytes, while the level of a buffer drives a gate that reports
 * changes between talking and silence. State lives only in the FollowScript passed in, the
 * Resampler and the gate, so one microphone stream needs its own Resampler and must push its
 * chunks in order.
 */
#include "speech_sync/script_words.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace tavrino::speech {
namespace {

struct FoldRange {
  char32_t first, last;
  char32_t to;
};
// The ranges don't overlap, so their order has no effect on the result. Both cases are covered:
// U+1EE3 falls in 0x1ECC to 0x1EE3 and gives 'o'.
constexpr FoldRange k_fold[] = {
    {0x00C0, 0x00C3, U'a'}, {0x00E0, 0x00E3, U'a'}, {0x0102, 0x0103, U'a'}, {0x1EA0, 0x1EB7, U'a'},
    {0x00C8, 0x00CA, U'e'}, {0x00E8, 0x00EA, U'e'}, {0x1EB8, 0x1EC7, U'e'},
    {0x00CC, 0x00CD, U'i'}, {0x00EC, 0x00ED, U'i'}, {0x0128, 0x0129, U'i'}, {0x1EC8, 0x1ECB, U'i'},
    {0x00D2, 0x00D5, U'o'}, {0x00F2, 0x00F5, U'o'}, {0x01A0, 0x01A1, U'o'}, {0x1ECC, 0x1EE3, U'o'},
    {0x00D9, 0x00DA, U'u'}, {0x00F9, 0x00FA, U'u'}, {0x0168, 0x0169, U'u'}, {0x01AF, 0x01B0, U'u'},
    {0x1EE4, 0x1EF1, U'u'},
    {0x00DD, 0x00DD, U'y'}, {0x00FD, 0x00FD, U'y'}, {0x1EF2, 0x1EF9, U'y'},
    {0x0110, 0x0111, U'd'},
};

// Combining marks are not in the list, so an accent stored as a separate code point ends the word:
// "e", U+0301, "m" splits into "e" and "m".
bool is_word_char(gunichar c) {
  if (c == U'_') return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

void append_utf8(std::string& out, gunichar c) {
  // GLib writes up to six bytes and no terminator, so the returned count is the only length there
  // is.
  char buf[6];
  const gint n = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<std::size_t>(n));
}

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// `word` is valid UTF-8 made of word characters only.
WordToken make_token(std::string_view word) {
  const std::unique_ptr<gchar, GFree> down(g_utf8_strdown(word.data(), static_cast<gssize>(word.size())));
  WordToken t;
  t.lower = down ? std::string(down.get()) : std::string(word);
  // Stopping at the terminator is enough because NUL is not a word character and can't occur
  // inside the token.
  for (const gchar* p = t.lower.c_str(); *p; p = g_utf8_next_char(p))
    append_utf8(t.folded, fold_vietnamese(g_utf8_get_char(p)));
  return t;
}

// Up to the first three code points of a valid UTF-8 text.
std::string_view first_three_chars(std::string_view s) {
  const gchar* p = s.data();
  const gchar* end = s.data() + s.size();
  for (int n = 0; n < 3 && p < end; ++n) p = g_utf8_next_char(p);
  return s.substr(0, static_cast<std::size_t>(std::min(p, end) - s.data()));
}

}  // namespace

char32_t fold_vietnamese(char32_t c) {
  for (const FoldRange& r : k_fold)
    if (c >= r.first && c <= r.last) return r.to;
  return c;
}

std::vector<WordToken> tokenize_script(std::string_view text) {
  std::vector<WordToken> out;
  std::size_t word_start = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    // GLib reports invalid and cut-off sequences as its two highest values. Such a byte is stepped
    // over singly, so the loop advances and can pick up again at the next valid character.
    const bool valid = c < 0xFFFFFFFEu;
    const std::size_t len =
        valid ? static_cast<std::size_t>(g_utf8_next_char(text.data() + i) - (text.data() + i)) : 1;
    const bool word = valid && is_word_char(c);
    if (word && !in_word) word_start = i;
    if (!word && in_word) out.push_back(make_token(text.substr(word_start, i - word_start)));
    in_word = word;
    i += len;
  }
  // A word that reaches the end of the text has no separator after it to close it in the loop.
  if (in_word) out.push_back(make_token(text.substr(word_start)));
  return out;
}

// The strongest test comes first, so a pair gets its best score. "đi" and "di" differ in lower
// case but fold alike, giving 0.78; "hello" and "help" share "hel" and differ by one byte, giving
// 0.45.
double word_pair_score(const WordToken& heard, const WordToken& script) {
  if (heard.lower == script.lower) return 1.0;
  if (heard.folded == script.folded) return 0.78;
  const std::size_t a = heard.folded.size(), b = script.folded.size();
  if (a >= 3 && b >= 3 && (a > b ? a - b : b - a) <= 2 &&
      first_three_chars(heard.folded) == first_three_chars(script.folded))
    return 0.45;
  return 0;
}

std::optional<std::size_t> match_heard_tokens(FollowScript& script, std::span<const WordToken> heard) {
  const std::size_t n = script.words.size();
  if (n == 0 || heard.empty()) return std::nullopt;
  const std::size_t w = std::min<std::size_t>(heard.size(), 4);
  const std::size_t required = w == 1 ? 1 : 2;
  // A single heard word must match at least by its folded form; a shared prefix (0.45) is too
  // weak. With two words, 0.78 + 0.45 = 1.23 fails, while 1.0 + 0.45 = 1.45 passes.
  const double threshold = w == 1 ? 0.78 : 1.35;
  const std::size_t c = script.position;

  double best = 0;
  std::optional<std::size_t> candidate;
  const std::size_t first = c >= 3 ? c - 3 : 0;
  const std::size_t stop = std::min(n, c + 38);
  for (std::size_t i = first; i < stop; ++i) {
    // Near the end of the script fewer words remain than were heard. The window then shrinks to
    // the newest heard words, so index i + j stays in range and the last heard word is still the
    // one aligned.
    const std::size_t k = std::min(n - i, w);
    const std::span<const WordToken> tail = heard.subspan(heard.size() - k);
    std::size_t hits = 0;
    double sum = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const double s = word_pair_score(tail[j], script.words[i + j]);
      if (s > 0) ++hits;
      sum += s;
    }
    if (hits < required || sum < threshold) continue;
    const double distance = static_cast<double>(i > c ? i - c : c - i);
    const double score = sum - 0.025 * distance;
    // Distance counts from the first aligned word. At position 10, two exact words starting at 9
    // score 2.0 - 0.025 = 1.975 and beat the same words starting at 20 (1.75); the new position is
    // 9 + 2 - 1 = 10. Equal scores keep the earlier start. As best begins at 0, a lone 0.78 match
    // more than 31 words away is refused.
    if (score > best) {
      best = score;
      candidate = i + k - 1;
    }
  }
  if (candidate) script.position = *candidate;
  return candidate;
}

std::optional<std::size_t> match_heard_words(FollowScript& script, std::string_view heard) {
  if (script.words.empty()) return std::nullopt;
  const std::vector<WordToken> tokens = tokenize_script(heard);
  return match_heard_tokens(script, tokens);
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved, unsigned channels) {
  // Zero channels would otherwise divide by zero below and leave the loop without a stride.
  const std::size_t ch = std::max(1u, channels);
  std::vector<float> out;
  out.reserve((interleaved.size() + ch - 1) / ch);
  for (std::size_t i = 0; i < interleaved.size(); i += ch) {
    const std::size_t m = std::min(ch, interleaved.size() - i);
    float sum = 0;
    for (std::size_t j = 0; j < m; ++j) sum += interleaved[i + j];
    out.push_back(sum / static_cast<float>(m));
  }
  return out;
}

Resampler::Resampler(double input_rate) : step_(std::max(input_rate, 8000.0) / k_recognizer_rate) {}

void Resampler::push(std::span<const float> mono, std::vector<std::uint8_t>& pcm) {
  buffer_.insert(buffer_.end(), mono.begin(), mono.end());
  const std::size_t len = buffer_.size();
  // Interpolation needs the sample after the read position, so the newest sample may have to wait
  // for the next chunk.
  while (pos_ + 1 < static_cast<double>(len)) {
    const auto i = static_cast<std::size_t>(pos_);
    const double f = pos_ - static_cast<double>(i);
    const double s = buffer_[i] + f * (static_cast<double>(buffer_[i + 1]) - buffer_[i]);
    // NaN from a float device counts as silence rather than an undefined conversion.
    const double scaled = std::isnan(s) ? 0.0 : std::clamp(s * 32767.0, -32768.0, 32767.0);
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>(v >> 8));
    pos_ += step_;
  }
  // pos_ is relative to the front of buffer_, so both shift together. At step 3, four samples
  // yield one output and move pos_ to 3; three samples are dropped and pos_ returns to 0 on the
  // one kept. If pos_ has run past the buffer, nothing is dropped until later chunks catch up.
  const auto k = static_cast<std::size_t>(std::floor(pos_));
  if (k >= 1 && k <= len) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(k));
    pos_ -= static_cast<double>(k);
  }
}

double rms_level(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::optional<bool> VoiceActivityGate::step(double level, Clock::time_point now) {
  if (level >= threshold_) last_voice_ = now;
  // The limit is inclusive: after a voice at 0 ms, a quiet step at 600 ms still counts as talking
  // and one at 640 ms reports false.
  const bool talking = last_voice_ && now - *last_voice_ <= k_voice_hold;
  if (talking == talking_) return std::nullopt;
  talking_ = talking;
  return talking;
}

}  // namespace tavrino::speech
