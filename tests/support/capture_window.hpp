#pragma once
// A real top-level test window with known pixels: its content is its background pixmap, so the
// server itself repaints it after any exposure (covered, redirected, moved).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tavrino::test {

// 0xRRGGBB for window pixel (x, y).
using Pattern = std::function<std::uint32_t(int x, int y)>;

Pattern solid(std::uint32_t rgb);
Pattern gradient();  // differs from pixel to pixel, so an offset by one shows

class CaptureWindow {
 public:
  struct Options {
    int x = 0, y = 0, width = 200, height = 200;
    std::string title = "Test window";  // empty: no name at all
    Pattern pattern{};                  // default: gradient()
    bool map = true;
  };
  CaptureWindow(Display* dpy, Options options);
  ~CaptureWindow();
  CaptureWindow(const CaptureWindow&) = delete;
  CaptureWindow& operator=(const CaptureWindow&) = delete;

  std::uint64_t id() const { return window_; }
  const Options& options() const { return options_; }
  std::uint32_t pixel(int x, int y) const { return options_.pattern(x, y); }

  // New content, on the server before this returns.
  void paint(Pattern pattern);
  void set_property_atoms(const char* property, const std::vector<const char*>& atoms);
  void map();
  void destroy();

 private:
  Display* dpy_;
  Options options_;
  std::uint64_t window_ = 0;
  std::uint64_t pixmap_ = 0;
};

}  // namespace tavrino::test
