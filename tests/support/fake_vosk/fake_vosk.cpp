// A small engine library with libvosk.so's eight entry points, for the speech worker's tests.
// It "recognises" tones: each block of audio whose energy lies almost all at one of the
// frequencies below is that word. While tones go on, the partial result lists the words heard
// so far (a tone held over many blocks is one word); the first silent block after them ends the
// utterance with those words as the final result.
//
// A model folder holding a file "fail" gives no model; one holding "fail_recognizer" gives a
// model but no recogniser. With TAVRINO_FAKE_VOSK_LOG set, every call that makes or frees
// something appends a line to that file, so tests can see that everything made was freed.
//
// Built a second time with FAKE_VOSK_OMIT_RESULT: then vosk_recognizer_result is missing.
//
// With TAVRINO_FAKE_VOSK_LOADED set, loading the library appends "loaded" to that file from a
// constructor, as any library's code would run: tests see whether an engine was ever loaded.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Tone {
  double frequency;
  const char* word;
};
constexpr Tone k_tones[] = {{440, "hello"}, {660, "world"}, {880, "test"}, {1100, "again"}};
constexpr double k_rate = 16000;
constexpr double k_silence_rms = 0.005;
// A pure tone puts all its energy in its Goertzel bin; a block across two tones about half.
constexpr double k_tone_share = 0.6;

void log_call(const std::string& line) {
  const char* path = std::getenv("TAVRINO_FAKE_VOSK_LOG");
  if (!path || !*path) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

// Power of `x` at `frequency`, scaled so that a full-length pure tone gives its mean energy.
double tone_power(const std::vector<double>& x, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / k_rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  const double n = static_cast<double>(x.size());
  return 2 * power / (n * n);
}

__attribute__((constructor)) void on_load() {
  const char* path = std::getenv("TAVRINO_FAKE_VOSK_LOADED");
  if (path && *path) std::ofstream(path, std::ios::app) << "loaded\n";
}

}  // namespace

struct FakeModel {
  std::string path;
};

struct FakeRecognizer {
  std::vector<std::string> words;
  const char* current = nullptr;  // the tone going on, if any
  std::string json;

  std::string text() const {
    std::string t;
    for (const auto& w : words) t += (t.empty() ? "" : " ") + w;
    return t;
  }
};

extern "C" {

void vosk_set_log_level(int level) { log_call("set_log_level " + std::to_string(level)); }

FakeModel* vosk_model_new(const char* path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(path, ec) || fs::exists(fs::path(path) / "fail", ec)) {
    log_call(std::string("model_new null ") + path);
    return nullptr;
  }
  log_call(std::string("model_new ok ") + path);
  return new FakeModel{path};
}

void vosk_model_free(FakeModel* model) {
  log_call("model_free");
  delete model;
}

FakeRecognizer* vosk_recognizer_new(FakeModel* model, float sample_rate) {
  const std::string rate = std::to_string(static_cast<int>(sample_rate));
  std::error_code ec;
  if (!model || std::filesystem::exists(std::filesystem::path(model->path) / "fail_recognizer", ec)) {
    log_call("recognizer_new null " + rate);
    return nullptr;
  }
  log_call("recognizer_new ok " + rate);
  return new FakeRecognizer;
}

void vosk_recognizer_free(FakeRecognizer* r) {
  log_call("recognizer_free");
  delete r;
}

int vosk_recognizer_accept_waveform(FakeRecognizer* r, const char* data, int length) {
  std::vector<double> x;
  x.reserve(static_cast<std::size_t>(length / 2));
  for (int i = 0; i + 1 < length; i += 2) {
    const auto lo = static_cast<std::uint8_t>(data[i]);
    const auto hi = static_cast<std::uint8_t>(data[i + 1]);
    x.push_back(static_cast<std::int16_t>(lo | (hi << 8)) / 32768.0);
  }
  double energy = 0;
  for (double v : x) energy += v * v;
  energy = x.empty() ? 0 : energy / static_cast<double>(x.size());
  if (std::sqrt(energy) < k_silence_rms) {
    r->current = nullptr;
    if (r->words.empty()) return 0;
    r->json = "{\"text\" : \"" + r->text() + "\"}";
    r->words.clear();
    return 1;
  }
  for (const Tone& t : k_tones) {
    if (tone_power(x, t.frequency) < k_tone_share * energy) continue;
    if (r->current != t.word) r->words.emplace_back(t.word);
    r->current = t.word;
    break;
  }
  return 0;
}

const char* vosk_recognizer_partial_result(FakeRecognizer* r) {
  r->json = "{\"partial\" : \"" + r->text() + "\"}";
  return r->json.c_str();
}

#ifndef FAKE_VOSK_OMIT_RESULT
const char* vosk_recognizer_result(FakeRecognizer* r) { return r->json.c_str(); }
#endif

}  // extern "C"
