/*
 * Fills a caller's buffer from a grabber's own image: grab() takes the view from grab_view(),
 * passes on its error, resizes and zeroes the buffer if its size differs, then copies the rows
 * without padding.
 */
#include "capture/grabber.hpp"

#include "capture/area_copy.hpp"

namespace tavrino::capture {

std::expected<FrameView, std::string> FrameGrabber::grab_view() {
  return std::unexpected("this grabber has no frame view");
}

std::expected<void, std::string> FrameGrabber::grab(std::vector<std::uint8_t>& frame) {
  auto view = grab_view();
  if (!view) return std::unexpected(view.error());
  const std::size_t row_bytes = std::size_t{view->width} * 4;
  if (frame.size() != row_bytes * view->height) frame.assign(row_bytes * view->height, 0);
  copy_pixels(view->data, view->stride, frame.data(), row_bytes, static_cast<std::int32_t>(view->width),
              static_cast<std::int32_t>(view->height));
  return {};
}

}  // namespace tavrino::capture
