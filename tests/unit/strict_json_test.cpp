// The strict reading shared by the settings file and the page commands.
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include "main/ui_command.hpp"

namespace tavrino::util {
namespace {

using namespace std::string_literals;

TEST(StrictJson, OneValueAndNothingAfterIt) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases{
      {R"( {"a": 1} )", true},
      {R"({"a": 1} x)", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"o": {"k": 1, "k": 2}})", false},
      {R"([{"k": 1}, {"k": 2}])", true},  // the same key in two objects is fine
      // A NUL would otherwise end the text early and hide what follows it.
      {"{\"a\": 1}\0 trailing"s, false},
      {"{\"a\": \"x\0y\"}"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_json(c.text).has_value(), c.ok) << c.text;
  EXPECT_FALSE(app::parse_ui_command("{\"action\":\"ready\"}\0xyz"s));
}

TEST(StrictJson, IntegerViews) {
  EXPECT_EQ(json_int32(nlohmann::json::parse("-2147483648")), INT32_MIN);
  EXPECT_FALSE(json_int32(nlohmann::json::parse("2147483648")));
  EXPECT_EQ(json_uint32(nlohmann::json::parse("4294967295")), UINT32_MAX);
  EXPECT_FALSE(json_uint32(nlohmann::json::parse("-1")));
  EXPECT_FALSE(json_uint32(nlohmann::json::parse("3.0")));
  EXPECT_FALSE(json_int64(nlohmann::json::parse("9223372036854775808")));
}

}  // namespace
}  // namespace tavrino::util
