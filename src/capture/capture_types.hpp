#pragma once
// What can be recorded: monitors and top-level windows, in physical desktop pixels.
#include <cstdint>
#include <string>
#include <vector>

namespace tavrino::capture {

struct MonitorInfo {
  std::uint32_t index = 0;
  std::string name;
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowInfo {
  std::uint64_t hwnd = 0;  // the X window id
  std::string title;
  std::int32_t width = 0, height = 0;
};

struct ScreenRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A monitor as the system reports it, before the naming and size rules.
struct RawMonitor {
  std::string name;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool primary = false;
};

// Index, "Display N" for empty names, sizes raised to 1 below 2; never empty (a 1920 x 1080
// primary "Display 1" stands in when the system reports nothing).
std::vector<MonitorInfo> build_monitor_list(const std::vector<RawMonitor>& raw);

// Width and height raised to 64 when below 65, then to the next even number.
ScreenRect virtual_screen_from(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

}  // namespace tavrino::capture
