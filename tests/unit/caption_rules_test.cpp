// Key captions: names, modifiers, the Shift rule, the shortcuts-only filter, and the codes the
// X input hook actually produces for keys.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <climits>
#include <optional>
#include <string>

#include "overlays/caption_rules.hpp"
#include "overlays/hud_paint.hpp"

namespace tavrino::overlays {
namespace {

struct Mods {
  bool ctrl = false, alt = false, shift = false, win = false;
};

recorder::KeyInput key(std::uint32_t vk, Mods m = {}) { return {.vk = vk, .ctrl = m.ctrl, .alt = m.alt, .shift = m.shift, .win = m.win}; }

struct CaptionCase {
  const char* what;
  recorder::KeyInput key;
  bool shortcuts_only;
  std::optional<std::string> caption;
};

constexpr Mods ctrl{.ctrl = true}, alt{.alt = true}, shift{.shift = true}, win{.win = true};
constexpr Mods ctrl_shift{.ctrl = true, .shift = true};

class Captions : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(Captions, Compose) {
  const auto& c = GetParam();
  EXPECT_EQ(compose_caption(c.key, c.shortcuts_only), c.caption) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Captions,
    ::testing::Values(
        CaptionCase{"Ctrl+Shift+S", key('S', ctrl_shift), false, "Ctrl + Shift + S"},
        CaptionCase{"Ctrl+C", key('C', ctrl), false, "Ctrl + C"},
        CaptionCase{"Shift+A shows the character only", key('A', shift), false, "A"},
        CaptionCase{"Shift+1", key('1', shift), false, "1"},
        CaptionCase{"Shift+Tab", key(9, shift), false, "Shift + Tab"},
        CaptionCase{"Alt+F4", key(115, alt), false, "Alt + F4"},
        CaptionCase{"every modifier, in order", key('Z', {true, true, true, true}), false, "Ctrl + Alt + Shift + Win + Z"},
        CaptionCase{"Win+Shift+S", key('S', {.shift = true, .win = true}), false, "Shift + Win + S"},
        CaptionCase{"Win+E", key('E', win), false, "Win + E"},
        CaptionCase{"plain letter", key('A'), false, "A"},
        CaptionCase{"plain digit", key('0'), false, "0"},
        CaptionCase{"plain 9", key('9'), false, "9"},
        CaptionCase{"Enter", key(13), false, "Enter"},
        CaptionCase{"Backspace", key(8), false, "Backspace"},
        CaptionCase{"Space", key(32), false, "Space"},
        CaptionCase{"PgUp", key(33), false, "PgUp"},
        CaptionCase{"PgDn", key(34), false, "PgDn"},
        CaptionCase{"End", key(35), false, "End"},
        CaptionCase{"Home", key(36), false, "Home"},
        CaptionCase{"Left", key(37), false, "Left"},
        CaptionCase{"Up", key(38), false, "Up"},
        CaptionCase{"Right", key(39), false, "Right"},
        CaptionCase{"Down", key(40), false, "Down"},
        CaptionCase{"Ins", key(45), false, "Ins"},
        CaptionCase{"Del", key(46), false, "Del"},
        CaptionCase{"Shift+Del", key(46, shift), false, "Shift + Del"},
        CaptionCase{"F1", key(112), false, "F1"},
        CaptionCase{"F10", key(121), false, "F10"},
        CaptionCase{"F12", key(123), false, "F12"},
        CaptionCase{"F13 has no name", key(124), false, std::nullopt},
        CaptionCase{"Ctrl+F13: the modifier alone", key(124, ctrl), false, "Ctrl"},
        CaptionCase{"semicolon", key(186), false, ";"},
        CaptionCase{"equals", key(187), false, "="},
        CaptionCase{"comma", key(188), false, ","},
        CaptionCase{"minus", key(189), false, "-"},
        CaptionCase{"full stop", key(190), false, "."},
        CaptionCase{"slash", key(191), false, "/"},
        CaptionCase{"Ctrl+minus", key(189, ctrl), false, "Ctrl + -"},
        CaptionCase{"Shift+slash shows the key", key(191, shift), false, "/"},
        CaptionCase{"grave has no caption", key(192), false, std::nullopt},
        CaptionCase{"bracket has no caption", key(219), false, std::nullopt},
        CaptionCase{"Caps Lock", key(20), false, std::nullopt},
        CaptionCase{"Shift+Caps Lock", key(20, shift), false, std::nullopt},
        CaptionCase{"keypad digit", key(0x60), false, std::nullopt},
        CaptionCase{"no key code", key(0), false, std::nullopt},
        CaptionCase{"Ctrl alone", key(162, ctrl), false, std::nullopt},
        CaptionCase{"Shift alone", key(160, shift), false, std::nullopt},
        CaptionCase{"Win alone", key(91, win), false, std::nullopt},
        CaptionCase{"Alt alone", key(164, alt), false, std::nullopt},
        // Shortcuts only.
        CaptionCase{"shortcuts: plain A", key('A'), true, std::nullopt},
        CaptionCase{"shortcuts: Shift+A", key('A', shift), true, std::nullopt},
        CaptionCase{"shortcuts: Enter", key(13), true, std::nullopt},
        CaptionCase{"shortcuts: Shift+Enter", key(13, shift), true, std::nullopt},
        CaptionCase{"shortcuts: Space", key(32), true, std::nullopt},
        CaptionCase{"shortcuts: Del", key(46), true, std::nullopt},
        CaptionCase{"shortcuts: Esc", key(27), true, "Esc"},
        CaptionCase{"shortcuts: Tab", key(9), true, "Tab"},
        CaptionCase{"shortcuts: Shift+Tab", key(9, shift), true, "Shift + Tab"},
        CaptionCase{"shortcuts: F5", key(116), true, "F5"},
        CaptionCase{"shortcuts: Shift+F12", key(123, shift), true, "Shift + F12"},
        CaptionCase{"shortcuts: F13", key(124), true, std::nullopt},
        CaptionCase{"shortcuts: Ctrl+A", key('A', ctrl), true, "Ctrl + A"},
        CaptionCase{"shortcuts: Alt+Enter", key(13, alt), true, "Alt + Enter"},
        CaptionCase{"shortcuts: Win+D", key('D', win), true, "Win + D"},
        CaptionCase{"shortcuts: Ctrl+Shift+S", key('S', ctrl_shift), true, "Ctrl + Shift + S"}));

// The caption of a key as the X hook reports it: keysym to code, then the rules.
std::optional<std::string> caption_of_keysym(unsigned long keysym, Mods m = {}) {
  return compose_caption(key(recorder::keysym_to_vk(keysym), m), false);
}

TEST(CaptionsFromKeysyms, TheHooksCodesGiveTheNamedCaptions) {
  struct Case {
    unsigned long keysym;
    Mods mods;
    std::optional<std::string> caption;
  } cases[] = {
      {XK_s, ctrl_shift, "Ctrl + Shift + S"},  // lower-case keysym, upper-case caption
      {XK_S, ctrl_shift, "Ctrl + Shift + S"},
      {XK_ISO_Left_Tab, shift, "Shift + Tab"},  // what Shift+Tab sends under X
      {XK_F4, alt, "Alt + F4"},
      {XK_F1, {}, "F1"},
      {XK_F12, {}, "F12"},
      {XK_Return, {}, "Enter"},
      {XK_KP_Enter, {}, "Enter"},
      {XK_Escape, {}, "Esc"},
      {XK_BackSpace, {}, "Backspace"},
      {XK_Prior, {}, "PgUp"},
      {XK_Next, {}, "PgDn"},
      {XK_Insert, {}, "Ins"},
      {XK_Delete, {}, "Del"},
      {XK_7, {}, "7"},
      {XK_semicolon, {}, ";"},
      {XK_colon, shift, ";"},
      {XK_equal, {}, "="},
      {XK_plus, shift, "="},
      {XK_comma, {}, ","},
      {XK_minus, {}, "-"},
      {XK_underscore, shift, "-"},
      {XK_period, {}, "."},
      {XK_slash, {}, "/"},
      {XK_question, shift, "/"},
      {XK_e, win, "Win + E"},
      {XK_Caps_Lock, {}, std::nullopt},
      {XK_Control_L, ctrl, std::nullopt},
      {XK_Super_L, win, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(caption_of_keysym(c.keysym, c.mods), c.caption) << "keysym " << std::hex << c.keysym;
}

// The lane holds every caption an area can show, whatever its text.
TEST(CaptionLane, HoldsEveryCaptionOfTheArea) {
  const capture::ScreenRect areas[] = {{0, 0, 1920, 1080}, {100, 200, 640, 70}, {-1920, -200, 1920, 1080},
                                       {0, 0, 50, 100},    {500, 500, 101, 64}};
  for (const auto& area : areas) {
    const capture::ScreenRect lane = caption_lane(area);
    EXPECT_EQ(lane.width, 360);
    EXPECT_EQ(lane.height, k_caption_height);
    for (std::size_t chars : {1u, 5u, 16u, 29u, 30u, 200u}) {
      const capture::ScreenRect c = caption_rect(std::string(chars, 'x'), area);
      EXPECT_EQ(c.y, lane.y);
      EXPECT_GE(c.x, lane.x) << chars;
      EXPECT_LE(c.x + c.width, lane.x + lane.width) << chars;
    }
  }
  // Far edges past the 32-bit range do not wrap.
  EXPECT_EQ(caption_lane({0, INT32_MAX - 10, 100, INT32_MAX}).y, INT32_MAX);
}

}  // namespace
}  // namespace tavrino::overlays
