#pragma once
// The three global hotkeys (1: Ctrl+Shift+F9, 2: Ctrl+Shift+F8, 3: Ctrl+Shift+F10), grabbed on the
// root window of the toolkit's display, also with Caps Lock and Num Lock held. A grab refused by
// another client is ignored. Auto-repeat presses are ignored. Main thread only; the grabs are
// released when the object is destroyed.
#include <functional>
#include <memory>

namespace tavrino::app {

class GlobalHotkeys {
 public:
  explicit GlobalHotkeys(std::function<void(int id)> on_hotkey);
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::app
