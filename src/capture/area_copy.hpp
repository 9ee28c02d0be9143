#pragma once
// Cutting a capture rectangle out of a whole-monitor image (the fast engine's last step).
#include <cstddef>
#include <cstdint>

namespace tavrino::capture {

// A monitor's pixels in frame layout (blue, green, red, unused), rows `stride` bytes apart.
struct MonitorImage {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  std::int32_t left = 0, top = 0;
  std::int32_t width = 0, height = 0;
};

// Copies the area (x, y, width, height) into `frame` (width * height * 4 bytes). The offsets into
// the monitor are clamped at 0 (an area starting left of or above the monitor is not shifted),
// rows are cut at the monitor's right edge and copying stops at its last row; frame pixels not
// covered keep what they held.
void copy_area_from_monitor(const MonitorImage& monitor, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, std::uint8_t* frame);

}  // namespace tavrino::capture
