// The slow engine: XGetImage of the part of the area inside the root.
#include <algorithm>

#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

std::expected<void, std::string> SlowEngine::grab(Frame& frame, const AreaTarget& target) {
  if (!dpy_) return std::unexpected("GetDC failed");
  const auto [root_w, root_h] = root_size(dpy_);  // the screen may have been resized
  std::int64_t left = std::max<std::int64_t>(target.x, 0), top = std::max<std::int64_t>(target.y, 0);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{target.x} + target.width, root_w);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{target.y} + target.height, root_h);
  if (right <= left || bottom <= top) return {};  // entirely off the screen: the frame stays
  int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
  XErrorTrap trap(dpy_);
  ImagePtr image(XGetImage(dpy_, DefaultRootWindow(dpy_), static_cast<int>(left), static_cast<int>(top),
                           static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap));
  if (!image) return std::unexpected("GetDIBits failed");
  copy_image_to_frame(image.get(), 0, 0, w, h, frame.data(), target.width, static_cast<int>(left - target.x),
                      static_cast<int>(top - target.y));
  return {};
}

}  // namespace tavrino::capture::x11
