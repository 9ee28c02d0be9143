/*
 * Text helpers that ignore the locale: case and white space are judged by ASCII values alone, so
 * the bytes of multi-byte UTF-8 characters pass through unchanged.
 */
#include "util/text.hpp"

#include <cstdio>
#include <cstring>

namespace tavrino::util {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// The result points into the caller's text and must not outlive it; text of white space alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

std::string error_code_text(std::string_view message, std::uint32_t code) {
  char buf[24];
  // Takes 14 bytes with the closing NUL, so it fits the buffer; code 2 gives " (0x00000002)".
  std::snprintf(buf, sizeof buf, " (0x%08X)", code);
  return std::string(message) + buf;
}

std::string errno_text(int err) { return error_code_text(std::strerror(err), static_cast<std::uint32_t>(err)); }

}  // namespace tavrino::util
