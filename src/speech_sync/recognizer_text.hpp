#pragma once
// Which recogniser output the speech worker hands to the matcher. After each block of audio the
// worker reads either the final result (the block ended an utterance) or the partial one; only a
// non-empty final text, or a non-empty partial text that changed since the last one, is matched,
// so an unchanged partial never runs the matcher twice. Pure value, owned by the worker thread.
#include <optional>
#include <string>
#include <string_view>

namespace tavrino::speech {

class RecognizerText {
 public:
  // `accept_result` is what accepting the block returned (1: utterance ended); `json` is the
  // recogniser's result text for that case ("text" member) or its partial text ("partial").
  // Returns the text to match. Text that is not valid UTF-8 or JSON, or lacks the member, is
  // ignored; an ended utterance forgets the last partial text in any case.
  std::optional<std::string> next(int accept_result, std::string_view json);

 private:
  std::string last_partial_;
};

}  // namespace tavrino::speech
