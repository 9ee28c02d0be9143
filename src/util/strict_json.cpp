#include "util/strict_json.hpp"

#include <limits>
#include <set>
#include <vector>

namespace tavrino::util {

std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text) {
  // The parser callback sees every key in document order; a stack of key sets, one per open
  // object, finds a key given twice in the same object.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        open_objects.emplace_back();
        break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case E::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  // The parser stops at a NUL byte as if the text ended there; a NUL is never valid JSON.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("NUL byte in text"));
  try {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, true, false);
    if (duplicate) return std::unexpected(std::string("duplicate key"));
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<std::int64_t> json_int64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int32_t> json_int32(const nlohmann::json& v) {
  auto i = json_int64(v);
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

std::optional<std::uint32_t> json_uint32(const nlohmann::json& v) {
  auto i = json_int64(v);
  if (!i || *i < 0 || *i > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

}  // namespace tavrino::util
