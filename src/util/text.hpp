#pragma once
// Small text helpers used across modules.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrino::util {

std::string_view trim(std::string_view s);  // ASCII white space
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);

// The failing call's own message, a space and the code as "(0x" + 8 upper-case hex digits + ")".
std::string error_code_text(std::string_view message, std::uint32_t code);
std::string errno_text(int err);

}  // namespace tavrino::util
