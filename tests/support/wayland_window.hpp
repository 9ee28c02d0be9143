#pragma once
// A native Wayland window on a WaylandSession (the wayland_paint program, GTK 3 on the Wayland
// backend only): a known background colour over all of it but a 64 px band at the bottom where
// a square of another colour moves by 8 px each frame. Ready once its first full-size frame has
// reached the compositor; stopped by the destructor.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"
#include "support/wayland_session.hpp"

namespace tavrino::test {

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb8&) const = default;
};

// "RRGGBB" as bytes.
Rgb8 rgb_from_hex(const std::string& hex);

class WaylandWindow {
 public:
  struct Options {
    std::vector<std::string> colors{"20c040"};  // RRGGBB; SIGUSR1 (next_color) steps through them
    std::string square = "ff00ff";
    int width = 0, height = 0;  // 0: fullscreen
    std::string title = "wayland_paint";
    bool still = false;  // the square stays put: no new picture until the colour changes
  };
  static constexpr int k_band = 64;  // the bottom band the square moves in

  WaylandWindow(const WaylandSession& session, Options options);
  ~WaylandWindow();
  WaylandWindow(const WaylandWindow&) = delete;
  WaylandWindow& operator=(const WaylandWindow&) = delete;

  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  int width() const { return width_; }  // as drawn when ready
  int height() const { return height_; }
  std::string log() const;
  // The background colour now on screen.
  const std::string& color() const { return options_.colors[current_]; }
  // The button presses it has seen, in window coordinates, oldest first.
  struct Click {
    int x = 0, y = 0;
    unsigned button = 0;
  };
  std::vector<Click> clicks() const;
  // Where the pointer was last seen over the window.
  std::optional<std::pair<int, int>> pointer() const;
  // Switches to the next colour and waits until it has reached the compositor.
  std::expected<void, std::string> next_color(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  Options options_;
  std::string failure_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int width_ = 0, height_ = 0;
  std::size_t current_ = 0;
  int changes_ = 0;  // "color" lines seen
};

}  // namespace tavrino::test
