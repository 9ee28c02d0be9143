#pragma once
// The listing rules that depend only on a window's title and outer size.
#include <cstdint>
#include <string_view>

namespace tavrino::capture {

// Non-empty, not the desktop's "Program Manager", not one of ours ("Tavrino…").
inline bool title_is_listable(std::string_view title) {
  return !title.empty() && title != "Program Manager" && !title.starts_with("Tavrino");
}

inline bool size_is_listable(std::int32_t width, std::int32_t height) { return width >= 120 && height >= 120; }

}  // namespace tavrino::capture
