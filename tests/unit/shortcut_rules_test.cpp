// The recording hotkeys as the desktop's global shortcuts.
#include "main/shortcut_rules.hpp"

#include <gtest/gtest.h>

#include "util/glib_holders.hpp"

namespace tavrino::app {
namespace {

// Checks the pure step between the recording hotkeys and the desktop's global shortcuts, with no
// desktop needed. recording_shortcuts gives the specs in one language, shortcuts_variant turns the
// chosen ones into the GVariant to send, bound_shortcuts reads the desktop's answer back, and
// hotkey_of maps an id to the hotkey number. The ids tie these steps together, so they stay the
// same while the descriptions are translated.
TEST(ShortcutRules, TheThreeHotkeysAreOfferedWithTheirTriggers) {
  const auto en = recording_shortcuts(Language::en);
  ASSERT_EQ(en.size(), 3u);
  EXPECT_EQ(en[0], (ShortcutSpec{"toggle-recording", "Start or stop recording", "CTRL+SHIFT+F9", 1}));
  EXPECT_EQ(en[1], (ShortcutSpec{"pause-recording", "Pause or resume recording", "CTRL+SHIFT+F8", 2}));
  EXPECT_EQ(en[2], (ShortcutSpec{"pick-region", "Pick the region to record", "CTRL+SHIFT+F10", 3}));
  const auto vi = recording_shortcuts(Language::vi);
  EXPECT_EQ(vi[0].description, "Bắt đầu hoặc dừng quay");
  EXPECT_EQ(vi[0].trigger, "CTRL+SHIFT+F9");

  // A new GVariant starts with a floating reference; sinking it gives the holder a reference of
  // its own to release.
  util::GVariantPtr v(g_variant_ref_sink(shortcuts_variant({en[0], en[2]})));
  util::GCharPtr text(g_variant_print(v.get(), FALSE));
  EXPECT_STREQ(text.get(),
               "[('toggle-recording', {'description': <'Start or stop recording'>, 'preferred_trigger': "
               "<'CTRL+SHIFT+F9'>}), ('pick-region', {'description': <'Pick the region to record'>, "
               "'preferred_trigger': <'CTRL+SHIFT+F10'>})]");

  EXPECT_EQ(hotkey_of(en, "pause-recording"), 2);
  EXPECT_EQ(hotkey_of(en, "pick-region"), 3);
  // Numbers start at 1, which leaves 0 free to mean that no shortcut has this id.
  EXPECT_EQ(hotkey_of(en, "quit"), 0);
  EXPECT_EQ(hotkey_of(en, ""), 0);
}

TEST(ShortcutRules, WhatTheDesktopBoundIsRead) {
  auto parse = [](const char* text) {
    util::GVariantPtr v(g_variant_ref_sink(g_variant_new_parsed(text)));
    return bound_shortcuts(v.get());
  };
  using Bound = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse("{'shortcuts': <[('toggle-recording', {'description': <'x'>, 'trigger_description': <'Ctrl+Shift+F9'>}),"
                  " ('pick-region', @a{sv} {})]>}"),
            (Bound{{"toggle-recording", "Ctrl+Shift+F9"}, {"pick-region", ""}}));
  EXPECT_EQ(parse("@a{sv} {}"), Bound{});
  // A value of the wrong type reads as an empty list, just like a missing key.
  EXPECT_EQ(parse("{'shortcuts': <'not a list'>}"), Bound{});
  EXPECT_EQ(bound_shortcuts(nullptr), Bound{});
}

}  // namespace
}  // namespace tavrino::app
