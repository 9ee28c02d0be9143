#pragma once
// The recording hotkeys as global shortcuts of a Wayland desktop, where no program may grab keys
// itself: org.freedesktop.portal.GlobalShortcuts on the session bus, CreateSession →
// BindShortcuts, then the session's Activated signal for each press.
//
// Main thread only; every call is asynchronous on the main loop's context. A desktop whose portal
// offers no such interface (GNOME 43), or refuses, gets nothing bound, quietly: the command line
// (command_line.hpp) still reaches the program. The session lasts as long as the object.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/shortcut_rules.hpp"

namespace tavrino::app {

class PortalShortcuts {
 public:
  // `pressed` gets the pressed shortcut's hotkey number; it never runs after the object is gone.
  static std::unique_ptr<PortalShortcuts> bind(std::vector<ShortcutSpec> shortcuts, std::string parent_window,
                                               std::function<void(int hotkey)> pressed);
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

 private:
  struct Impl;
  PortalShortcuts();
  std::shared_ptr<Impl> impl_;  // shared only so that late answers can hold it weakly
};

}  // namespace tavrino::app
