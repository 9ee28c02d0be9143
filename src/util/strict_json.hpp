#pragma once
// Strict JSON reading shared by the settings file and the page commands: exactly one JSON value
// (white space around it allowed), no key twice in any object, valid UTF-8. Number kinds are kept
// as nlohmann reports them: a number written with a fraction or an exponent is a float, never an
// integer.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrino::util {

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

// Integer views of a JSON number; nothing when the value is not an integer in range.
std::optional<std::int64_t> json_int64(const nlohmann::json& v);
std::optional<std::int32_t> json_int32(const nlohmann::json& v);
std::optional<std::uint32_t> json_uint32(const nlohmann::json& v);

}  // namespace tavrino::util
