#pragma once
// The region selector: one window over the whole virtual desktop that dims everything but the
// selection, which the user draws, moves or resizes by its corners. Enter or a left double-click
// confirms, Esc or a right click cancels. Excluded from capture; it takes the keyboard.
//
// Contract: main thread only. Exactly one result per selector: `picked` with the region in
// desktop pixels (even sizes, at least 32), or `cancelled`. With the result the window is hidden
// and lets the keyboard go; the object itself may be destroyed any time after (not from inside a
// result callback's caller, which is the window's own event handling). A selector that cannot be
// made is absent.
#include <functional>
#include <memory>
#include <vector>

#include "capture/capture_types.hpp"
#include "config/app_config.hpp"
#include "overlays/hud_window.hpp"
#include "overlays/region_rules.hpp"

namespace tavrino::overlays {

inline constexpr const char* k_region_selector_title = "Tavrino Region Selector";

class RegionSelector {
 public:
  struct Results {
    std::function<void(const config::RegionRect&)> picked;
    std::function<void()> cancelled;
  };

  // Opens over `desktop` with the selection from `saved` (open_selector); `monitors` (desktop
  // pixels) keep the size label whole on one of them.
  static std::unique_ptr<RegionSelector> create(const HudToolkit& toolkit, const capture::ScreenRect& desktop,
                                                const config::RegionRect& saved, Results results,
                                                const std::vector<capture::MonitorInfo>& monitors = {});

  bool finished() const { return finished_; }
  const SelectorState& state() const { return state_; }
  const HudWindow& window() const { return *window_; }

  RegionSelector(std::unique_ptr<HudWindow> window, TextPainter text, SelectorState state, Results results);
  ~RegionSelector();
  RegionSelector(const RegionSelector&) = delete;
  RegionSelector& operator=(const RegionSelector&) = delete;

 private:
  void paint();
  void press(int button, int x, int y, bool double_click);
  void release(int button);
  void motion(int x, int y);
  void key(unsigned long keysym);
  void confirm();
  void cancel();
  void close();

  std::unique_ptr<HudWindow> window_;
  TextPainter text_;
  SelectorState state_;
  Results results_;
  bool finished_ = false;
};

}  // namespace tavrino::overlays
