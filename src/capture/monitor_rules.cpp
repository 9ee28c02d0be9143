/*
 * Turns raw screen data into usable values: a monitor list with at least one entry, a virtual
 * screen with even sides, and a DPI read from X resource text. The functions are independent and
 * share no state.
 */
#include "capture/capture_types.hpp"

namespace tavrino::capture {

std::vector<MonitorInfo> build_monitor_list(const std::vector<RawMonitor>& raw) {
  std::vector<MonitorInfo> out;
  out.reserve(raw.size());
  for (const RawMonitor& r : raw) {
    MonitorInfo m;
    m.index = static_cast<std::uint32_t>(out.size());
    // The index counts from 0 but the made-up name from 1: an unnamed third monitor is index 2,
    // "Display 3".
    m.name = r.name.empty() ? "Display " + std::to_string(m.index + 1) : r.name;
    m.x = r.left;
    m.y = r.top;
    m.width = r.right - r.left < 2 ? 1 : r.right - r.left;
    m.height = r.bottom - r.top < 2 ? 1 : r.bottom - r.top;
    m.is_primary = r.primary;
    out.push_back(std::move(m));
  }
  if (out.empty()) out.push_back(MonitorInfo{0, "Display 1", 0, 0, 1920, 1080, true});
  return out;
}

ScreenRect virtual_screen_from(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  auto fix = [](std::int32_t v) {
    // The result is even and at least 64: 10 gives 64, 65 gives 66, 1081 gives 1082.
    if (v < 65) v = 64;
    if (v % 2 != 0) ++v;
    return v;
  };
  return ScreenRect{x, y, fix(width), fix(height)};
}

}  // namespace tavrino::capture

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "capture/screen.hpp"

namespace tavrino::capture {

double xft_dpi_from_resources(const char* resources) {
  if (!resources) return 0;
  std::string_view all(resources);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t eol = all.find('\n', pos);
    std::string_view line = all.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? all.size() : eol + 1;
    constexpr std::string_view key = "Xft.dpi:";
    if (line.substr(0, key.size()) != key) continue;
    std::string value(line.substr(key.size()));
    char* end = nullptr;
    double dpi = std::strtod(value.c_str(), &end);
    // The first matching line decides: text that is no number, zero, a negative or NaN gives 0
    // without trying later lines.
    if (end == value.c_str() || !(dpi > 0)) return 0;
    return dpi;
  }
  return 0;
}

}  // namespace tavrino::capture
