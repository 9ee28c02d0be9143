#pragma once
// The recording hotkeys as the desktop's global shortcuts (portal_shortcuts.hpp): what is offered
// to org.freedesktop.portal.GlobalShortcuts and how its answers read. No bus is touched here.
#include <glib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/host_texts.hpp"

namespace tavrino::app {

struct ShortcutSpec {
  std::string id;           // "toggle-recording"
  std::string description;  // in the interface language
  std::string trigger;      // the preferred trigger, in the shortcuts notation ("CTRL+SHIFT+F9")
  int hotkey = 0;           // App::on_hotkey's number
  bool operator==(const ShortcutSpec&) const = default;
};

// The three hotkeys: start/stop (1), pause/resume (2), pick a region (3).
std::vector<ShortcutSpec> recording_shortcuts(Language lang);

// BindShortcuts' shortcuts argument, a(sa{sv}) with description and preferred_trigger (floating).
GVariant* shortcuts_variant(const std::vector<ShortcutSpec>& shortcuts);

// The hotkey a shortcut id stands for; 0 for an id we never bound.
int hotkey_of(const std::vector<ShortcutSpec>& shortcuts, std::string_view id);

// What the desktop bound, from BindShortcuts' results ("shortcuts": a(sa{sv})): each id with its
// trigger_description ("" when the desktop gives none).
std::vector<std::pair<std::string, std::string>> bound_shortcuts(GVariant* results);

}  // namespace tavrino::app
