// The slow engine: XGetImage of the part of the area inside the root.
#include "capture/x11_engines.hpp"

namespace tavrino::capture::x11 {

std::expected<void, std::string> SlowEngine::grab(const Image& image, const AreaTarget& target) {
  if (!dpy_) return std::unexpected("GetDC failed");
  const auto [root_w, root_h] = root_size(dpy_);  // the screen may have been resized
  const auto clip = clip_area(target.x, target.y, target.width, target.height, root_w, root_h);
  if (!clip) return {};  // entirely off the screen: the image stays
  XErrorTrap trap(dpy_);
  ImagePtr got(XGetImage(dpy_, DefaultRootWindow(dpy_), clip->screen_x, clip->screen_y,
                         static_cast<unsigned>(clip->width), static_cast<unsigned>(clip->height), AllPlanes, ZPixmap));
  if (!got) return std::unexpected("GetDIBits failed");
  copy_image_to_frame(got.get(), 0, 0, clip->width, clip->height, image.pixels, image.stride, clip->frame_x,
                      clip->frame_y);
  return {};
}

}  // namespace tavrino::capture::x11
