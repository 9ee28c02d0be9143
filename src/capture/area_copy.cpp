#include "capture/area_copy.hpp"

#include <algorithm>
#include <cstring>

namespace tavrino::capture {

void copy_area_from_monitor(const MonitorImage& monitor, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, std::uint8_t* frame) {
  if (!monitor.pixels || !frame) return;
  std::int64_t offset_x = std::max<std::int64_t>(0, std::int64_t{x} - monitor.left);
  std::int64_t offset_y = std::max<std::int64_t>(0, std::int64_t{y} - monitor.top);
  if (offset_x >= monitor.width) return;  // nothing of the row lies on the monitor
  std::size_t row_bytes = static_cast<std::size_t>(std::min<std::int64_t>(monitor.width - offset_x, width)) * 4;
  std::size_t frame_stride = std::size_t{width} * 4;
  const std::uint8_t* src = monitor.pixels + static_cast<std::size_t>(offset_x) * 4;
  for (std::int64_t row = 0; row < height && offset_y + row < monitor.height; ++row)
    std::memcpy(frame + static_cast<std::size_t>(row) * frame_stride,
                src + static_cast<std::size_t>(offset_y + row) * monitor.stride, row_bytes);
}

}  // namespace tavrino::capture
