#include "overlays/caption_rules.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <vector>

#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {

namespace {

constexpr std::uint32_t k_vk_tab = 9;
constexpr std::uint32_t k_vk_esc = 27;

std::optional<std::string> key_name(std::uint32_t vk) {
  switch (vk) {
    case 8: return "Backspace";
    case k_vk_tab: return "Tab";
    case 13: return "Enter";
    case k_vk_esc: return "Esc";
    case 32: return "Space";
    case 33: return "PgUp";
    case 34: return "PgDn";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 45: return "Ins";
    case 46: return "Del";
    default: break;
  }
  if (vk >= 112 && vk <= 123) return "F" + std::to_string(vk - 111);
  return std::nullopt;
}

// What an unnamed key shows: digits, letters and a few punctuation keys; nothing otherwise.
std::optional<std::string> key_character(std::uint32_t vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
  switch (vk) {
    case 186: return ";";
    case 187: return "=";
    case 188: return ",";
    case 189: return "-";
    case 190: return ".";
    case 191: return "/";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> compose_caption(const recorder::KeyInput& key, bool shortcuts_only) {
  // Shift, Ctrl, Alt and Win pressed alone say nothing (the hook does not offer them either).
  if (recorder::is_modifier_vk(key.vk)) return std::nullopt;
  const auto name = key_name(key.vk);
  const bool chord = key.ctrl || key.alt || key.win;
  if (shortcuts_only && !chord) {
    // Function keys are the names starting with "F".
    bool shown = (name && name->starts_with('F')) || key.vk == k_vk_tab || key.vk == k_vk_esc;
    if (!shown) return std::nullopt;
  }

  std::vector<std::string> parts;
  if (key.ctrl) parts.emplace_back("Ctrl");
  if (key.alt) parts.emplace_back("Alt");
  // Shift on its own with a character key is already in the character (Shift+A shows "A").
  if (key.shift && (chord || name)) parts.emplace_back("Shift");
  if (key.win) parts.emplace_back("Win");
  if (name) {
    parts.push_back(*name);
  } else if (auto ch = key_character(key.vk)) {
    parts.push_back(*ch);
  }

  if (parts.empty()) return std::nullopt;
  std::string caption = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) caption += " + " + parts[i];
  return caption;
}

capture::ScreenRect caption_lane(const capture::ScreenRect& area) {
  // As caption_rect, in 64 bits: an area's far edge may lie past the 32-bit range.
  constexpr std::int64_t w = 360;
  auto narrow = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  const std::int64_t y = std::max<std::int64_t>(std::int64_t{area.y} + area.height - 68, std::int64_t{area.y} + 8);
  return {narrow(std::int64_t{area.x} + (std::int64_t{area.width} - w) / 2), narrow(y), static_cast<std::int32_t>(w),
          k_caption_height};
}

}  // namespace tavrino::overlays
