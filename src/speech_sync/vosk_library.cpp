/*
 * Resolves a shared library's C functions into a table of pointers, then builds a model and a
 * recogniser through that table. The library from load is handed to open, whose result keeps it
 * loaded; after that, accept takes sound and result or partial reads the text back. A failure in
 * either step returns a message and releases what had been made so far.
 */
#include "speech_sync/vosk_library.hpp"

#include <dlfcn.h>

#include <system_error>

namespace tavrino::speech {

namespace fs = std::filesystem;

namespace {

template <typename Fn>
void assign(Fn& out, void* p) {
  out = reinterpret_cast<Fn>(p);
}

}  // namespace

std::expected<std::shared_ptr<const VoskLibrary>, std::string> VoskLibrary::load(const fs::path& file) {
  std::error_code ec;
  // The error_code overload doesn't throw; a path that can't be examined is reported as missing
  // too.
  if (!fs::exists(file, ec)) return std::unexpected("Missing libvosk.so");
  // By full path: dlopen loads that very file, and its own dependencies are found through the
  // library's run path as for any program.
  ::dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL keeps
  // the library's symbols out of lookups by others.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(std::string("dlopen libvosk.so failed: ") + (why ? why : "unknown error"));
  }
  std::array<void*, k_vosk_entry_points.size()> found{};
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string name(k_vosk_entry_points[i]);
    found[i] = ::dlsym(handle, name.c_str());
    if (!found[i]) {
      ::dlclose(handle);
      return std::unexpected("Missing symbol " + name + " in libvosk.so");
    }
  }
  VoskEntryPoints api{};
  // These indices must follow the order of k_vosk_entry_points. The cast accepts any address, so a
  // swapped pair would compile and call the wrong function.
  assign(api.set_log_level, found[0]);
  assign(api.model_new, found[1]);
  assign(api.model_free, found[2]);
  assign(api.recognizer_new, found[3]);
  assign(api.recognizer_accept_waveform, found[4]);
  assign(api.recognizer_partial_result, found[5]);
  assign(api.recognizer_result, found[6]);
  assign(api.recognizer_free, found[7]);
  return std::make_shared<const VoskLibrary>(Key{}, handle, api);
}

VoskLibrary::~VoskLibrary() { ::dlclose(handle_); }

std::expected<VoskRecognizer, std::string> VoskRecognizer::open(std::shared_ptr<const VoskLibrary> library,
                                                                const fs::path& model_folder) {
  const std::string& path = model_folder.native();
  // The C call stops at the first NUL and would open a different, shorter path.
  if (path.find('\0') != std::string::npos) return std::unexpected("Invalid model path");
  const VoskEntryPoints& api = library->api();
  api.set_log_level(-1);
  // From here an early return frees the model through its deleter, while library still keeps the
  // code behind model_free loaded.
  std::unique_ptr<VoskModelHandle, ModelFree> model(api.model_new(path.c_str()), ModelFree{api.model_free});
  if (!model) return std::unexpected("Failed to initialize Vosk language model");
  std::unique_ptr<VoskRecognizerHandle, RecognizerFree> recognizer(api.recognizer_new(model.get(), 16000.0f),
                                                                   RecognizerFree{api.recognizer_free});
  if (!recognizer) return std::unexpected("Failed to initialize Vosk recognizer");
  return VoskRecognizer(std::move(library), std::move(model), std::move(recognizer));
}

int VoskRecognizer::accept(std::span<const std::uint8_t> pcm) {
  return library_->api().recognizer_accept_waveform(
      recognizer_.get(), reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size()));
}

std::string_view VoskRecognizer::result() {
  const char* json = library_->api().recognizer_result(recognizer_.get());
  // Building a string_view from a null pointer is undefined, hence the test.
  return json ? std::string_view(json) : std::string_view();
}

std::string_view VoskRecognizer::partial() {
  const char* json = library_->api().recognizer_partial_result(recognizer_.get());
  return json ? std::string_view(json) : std::string_view();
}

}  // namespace tavrino::speech
