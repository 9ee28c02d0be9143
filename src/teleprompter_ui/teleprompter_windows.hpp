#pragma once
// The teleprompter's two windows: the control bar and, under it, the script canvas, each filled
// by a transparent webview with its page. The desktop's backend is gtk_teleprompter_windows.cpp.
//
// Contract:
//  - Main thread only. The windows live as long as the object; hiding never destroys them.
//  - Undecorated, kept above the other windows, never taking the keyboard focus, without a
//    task-bar entry, titled "Tavrino Teleprompter", with a 32-bit ARGB visual where the screen
//    has one. Both carry the capture exclusion mark from before their first map, so no
//    recording or screenshot of ours ever shows them.
//  - Geometry is in physical pixels (the backend divides by the toolkit's own scale).
//  - When the bar moves, the canvas follows it at once (canvas_under_bar); `moved` is called
//    once the move has settled (after a drag, not on every step) and `resized` after each size
//    change of either window. `close` is called when the window manager asks a window to close;
//    the windows stay.
//  - click_through: the canvas takes no pointer input at all (an empty input shape); the bar
//    always does.
//  - evaluate: runs a script in one page, result and errors ignored.
//  - begin_bar_drag: from a press on the bar's grip, the bar follows the pointer until the
//    button is released (the window manager's move, or the toolkit's own without one).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "teleprompter_ui/teleprompter_rules.hpp"

namespace tavrino::teleprompter {

enum class TpPage : std::uint8_t { bar, canvas };

struct WindowEvents {
  std::function<void()> moved;
  std::function<void()> resized;
  std::function<void()> close;
};

class TeleprompterWindows {
 public:
  virtual ~TeleprompterWindows() = default;
  virtual void show() = 0;  // without activation; marks both windows again
  virtual void hide() = 0;  // canvas first
  virtual bool visible() const = 0;
  virtual void place(const WindowPair& windows) = 0;
  virtual std::optional<WindowPair> rects() const = 0;
  virtual void set_click_through(bool on) = 0;
  virtual void evaluate(TpPage page, const std::string& script) = 0;
  virtual void begin_bar_drag() = 0;
};

// The creation's failures carry the texts shown to the user: "Create bar window failed: …",
// "Create canvas window failed: …", "Build tp bar webview: …", "Build tp canvas webview: …".
using TeleprompterFactory = std::function<std::expected<std::unique_ptr<TeleprompterWindows>, std::string>(
    const WindowPair& provisional, bool click_through, double scale, WindowEvents events)>;

}  // namespace tavrino::teleprompter
