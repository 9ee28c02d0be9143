// The recogniser outputs that reach the matcher: final texts, changed partial texts, and nothing
// for repeats, blanks or unreadable results.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "speech_sync/recognizer_text.hpp"

namespace tavrino::speech {
namespace {

TEST(RecognizerText, SequenceOfResults) {
  struct Step {
    int accept;
    std::string json;
    std::optional<std::string> matched;
  };
  const Step steps[] = {
      {0, R"({"partial" : ""})", std::nullopt},
      {0, R"({"partial" : "hello"})", "hello"},
      {0, R"({"partial" : "hello"})", std::nullopt},  // unchanged: not matched again
      {0, R"({"partial" : "hello world"})", "hello world"},
      {0, R"({"partial" : "   "})", std::nullopt},
      {0, R"({"partial" : "hello world"})", std::nullopt},  // a blank partial was not remembered
      {-1, R"({"partial" : "hello world again"})", "hello world again"},  // below 1 goes on too
      {1, R"({"text" : "hello world again"})", "hello world again"},
      {0, R"({"partial" : "hello world again"})", "hello world again"},  // the utterance ended
      {1, R"({"text" : ""})", std::nullopt},
      {0, R"({"partial" : "hello world again"})", "hello world again"},  // forgotten after an empty final too
      {0, R"({"text" : "wrong member"})", std::nullopt},
      {1, R"({"partial" : "wrong member"})", std::nullopt},
      {0, R"({"partial" : 5})", std::nullopt},
      {0, R"({"partial" : "cut)", std::nullopt},
      {0, "{\"partial\" : \"ab\xFF\"}", std::nullopt},
      {0, R"(["partial"])", std::nullopt},
      {0, R"({"partial" : "được"})", "được"},
  };
  RecognizerText filter;
  for (const Step& s : steps) EXPECT_EQ(filter.next(s.accept, s.json), s.matched) << s.accept << " " << s.json;
}

}  // namespace
}  // namespace tavrino::speech
