#pragma once
// Every video frame of a file, decoded (libavformat/libavcodec) and converted to RGB with the
// file's own colour description, for tests that look at recorded pixels.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrino::test {

struct RgbFrame {
  double pts_ms = 0;
  int width = 0, height = 0;
  int stride = 0;                 // bytes from one row to the next
  std::vector<std::uint8_t> rgb;  // rows of R, G, B
  const std::uint8_t* at(int x, int y) const { return &rgb[static_cast<std::size_t>(y) * stride + x * 3]; }
};

// Calls `visit` for each frame in presentation order; the number of frames, or the error.
std::expected<int, std::string> for_each_video_frame(const std::filesystem::path& file,
                                                     const std::function<void(const RgbFrame&)>& visit);

}  // namespace tavrino::test
