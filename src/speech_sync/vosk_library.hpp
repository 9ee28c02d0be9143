#pragma once
// The speech add-on's recogniser: libvosk.so loaded at run time with dlopen, its eight entry
// points looked up by name, and one language model with one 16 kHz recogniser over it.
//
// Contract:
//  - Loading and opening may take a while (a model is large); they run on the speech worker's
//    thread, which then is the only user of its recogniser.
//  - A VoskRecognizer owns its model and recogniser and shares the library: they are freed in
//    that order (recogniser, model, then the library is unloaded with its last owner), on every
//    path, failures included.
//  - Errors are the texts shown to the user.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrino::speech {

// Opaque handles of the library.
struct VoskModelHandle;
struct VoskRecognizerHandle;

// The library's C entry points, in the order they are looked up.
struct VoskEntryPoints {
  void (*set_log_level)(int level);
  VoskModelHandle* (*model_new)(const char* model_path);
  void (*model_free)(VoskModelHandle* model);
  VoskRecognizerHandle* (*recognizer_new)(VoskModelHandle* model, float sample_rate);
  int (*recognizer_accept_waveform)(VoskRecognizerHandle* recognizer, const char* data, int length);
  const char* (*recognizer_partial_result)(VoskRecognizerHandle* recognizer);
  const char* (*recognizer_result)(VoskRecognizerHandle* recognizer);
  void (*recognizer_free)(VoskRecognizerHandle* recognizer);
};

inline constexpr std::array<std::string_view, 8> k_vosk_entry_points{
    "vosk_set_log_level",
    "vosk_model_new",
    "vosk_model_free",
    "vosk_recognizer_new",
    "vosk_recognizer_accept_waveform",
    "vosk_recognizer_partial_result",
    "vosk_recognizer_result",
    "vosk_recognizer_free",
};

class VoskLibrary {
  struct Key {};  // only load() makes one

 public:
  // Errors: "Missing libvosk.so" (no such file), "dlopen libvosk.so failed: {dlerror text}",
  // "Missing symbol {name} in libvosk.so" for the first entry point it lacks.
  static std::expected<std::shared_ptr<const VoskLibrary>, std::string> load(const std::filesystem::path& file);
  VoskLibrary(Key, void* handle, const VoskEntryPoints& api) : handle_(handle), api_(api) {}
  ~VoskLibrary();  // unloads
  VoskLibrary(const VoskLibrary&) = delete;
  VoskLibrary& operator=(const VoskLibrary&) = delete;

  const VoskEntryPoints& api() const { return api_; }

 private:
  void* handle_;
  VoskEntryPoints api_;
};

class VoskRecognizer {
 public:
  // Silences the library's log, loads the model in `model_folder` and makes a recogniser at
  // 16000 Hz. Errors: "Invalid model path" (a path holding NUL), "Failed to initialize Vosk
  // language model", "Failed to initialize Vosk recognizer".
  static std::expected<VoskRecognizer, std::string> open(std::shared_ptr<const VoskLibrary> library,
                                                         const std::filesystem::path& model_folder);

  // Hands one block of 16-bit little-endian mono PCM; 1 when it ended an utterance.
  int accept(std::span<const std::uint8_t> pcm);
  // The recogniser's JSON texts, valid until the next call on it ("" when it gives none).
  std::string_view result();
  std::string_view partial();

 private:
  struct ModelFree {
    void (*free)(VoskModelHandle*);
    void operator()(VoskModelHandle* m) const { free(m); }
  };
  struct RecognizerFree {
    void (*free)(VoskRecognizerHandle*);
    void operator()(VoskRecognizerHandle* r) const { free(r); }
  };
  VoskRecognizer(std::shared_ptr<const VoskLibrary> library, std::unique_ptr<VoskModelHandle, ModelFree> model,
                 std::unique_ptr<VoskRecognizerHandle, RecognizerFree> recognizer)
      : library_(std::move(library)), model_(std::move(model)), recognizer_(std::move(recognizer)) {}

  // Declared in the order of making: destroyed recogniser first, library last.
  std::shared_ptr<const VoskLibrary> library_;
  std::unique_ptr<VoskModelHandle, ModelFree> model_;
  std::unique_ptr<VoskRecognizerHandle, RecognizerFree> recognizer_;
};

}  // namespace tavrino::speech
