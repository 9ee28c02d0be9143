/*
 * Each call reads one member out of one JSON text, and the only thing remembered between calls is
 * the partial text last returned. Clearing it when an utterance ends lets the next one open with
 * the same words and still be passed on.
 */
#include "speech_sync/recognizer_text.hpp"

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace tavrino::speech {
namespace {

std::optional<std::string> string_member(std::string_view json, const char* name) {
  // The parser refuses invalid UTF-8 inside strings as well as malformed JSON.
  const nlohmann::json v = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  // With exceptions turned off, a failed parse gives a discarded value, so malformed input becomes
  // nullopt here.
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  const auto it = v.find(name);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> RecognizerText::next(int accept_result, std::string_view json) {
  if (accept_result == 1) {
    std::optional<std::string> text = string_member(json, "text");
    last_partial_.clear();
    if (text && !util::trim(*text).empty()) return text;
    return std::nullopt;
  }
  std::optional<std::string> partial = string_member(json, "partial");
  if (!partial || util::trim(*partial).empty() || *partial == last_partial_) return std::nullopt;
  last_partial_ = *partial;
  return partial;
}

}  // namespace tavrino::speech
