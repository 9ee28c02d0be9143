/*
 * Passes input events from a hook to the current recording through one process-wide slot, and
 * translates X key symbols to virtual-key codes. set_input_sender swaps the slot's sender under
 * the mutex; offer_input only tries that mutex and gives up when it is taken or the slot is empty.
 * The key functions hold no state and can be called from any thread.
 */
#include "recorder/input_events.hpp"

#include <X11/keysym.h>

namespace tavrino::recorder {

namespace {
std::mutex g_slot_mutex;
std::unique_ptr<InputChannel::Sender> g_slot;
}  // namespace

void set_input_sender(std::unique_ptr<InputChannel::Sender> sender) {
  std::unique_ptr<InputChannel::Sender> old;
  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
    g_slot = std::move(sender);
  }
  // `old` is dropped outside the lock; when it was the last sender the channel disconnects.
}

bool offer_input(InputEvent ev) {
  // The lock stays held through try_send, so the sender cannot be swapped out and destroyed while
  // it is in use.
  std::unique_lock lock(g_slot_mutex, std::try_to_lock);
  if (!lock.owns_lock() || !g_slot) return false;
  // The channel's own lock is only ever held for a push or a pop, so waiting for it is brief.
  return g_slot->try_send(std::move(ev), true);
}

// 16 to 18 are Shift, Ctrl and Alt without a side, 91 and 92 the Windows keys, 160 to 165 the
// sided ones. keysym_to_vk returns only the sided forms.
bool is_modifier_vk(std::uint32_t vk) { return vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165); }

std::uint32_t keysym_to_vk(unsigned long ks) {
  // Both cases of a letter share one code: XK_b and XK_B give 0x42. Shift travels separately in
  // KeyInput.
  if (ks >= XK_a && ks <= XK_z) return static_cast<std::uint32_t>(0x41 + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<std::uint32_t>(0x41 + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<std::uint32_t>(0x30 + (ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F24) return static_cast<std::uint32_t>(0x70 + (ks - XK_F1));
  // Keypad digits keep codes of their own: XK_KP_7 gives 0x67, the top row's 7 gives 0x37.
  if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<std::uint32_t>(0x60 + (ks - XK_KP_0));
  switch (ks) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    case XK_Pause: return 0x13;
    case XK_Caps_Lock: return 0x14;
    case XK_Escape: return 0x1B;
    case XK_space: return 0x20;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_End: return 0x23;
    case XK_Home: return 0x24;
    case XK_Left: return 0x25;
    case XK_Up: return 0x26;
    case XK_Right: return 0x27;
    case XK_Down: return 0x28;
    case XK_Print: return 0x2C;
    case XK_Insert: return 0x2D;
    case XK_Delete: return 0x2E;
    case XK_Super_L: return 91;
    case XK_Super_R: return 92;
    case XK_Menu: return 0x5D;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: return 0x6E;
    case XK_KP_Divide: return 0x6F;
    case XK_Num_Lock: return 0x90;
    case XK_Scroll_Lock: return 0x91;
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L: case XK_Meta_L: return 164;
    // ISO_Level3_Shift is what AltGr sends on many layouts; it counts as right Alt.
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return 165;
    // From here each key lists its plain and shifted symbol as paired on a US keyboard, so both
    // give the same code.
    case XK_semicolon: case XK_colon: return 0xBA;
    case XK_equal: case XK_plus: return 0xBB;
    case XK_comma: case XK_less: return 0xBC;
    case XK_minus: case XK_underscore: return 0xBD;
    case XK_period: case XK_greater: return 0xBE;
    case XK_slash: case XK_question: return 0xBF;
    case XK_grave: case XK_asciitilde: return 0xC0;
    case XK_bracketleft: case XK_braceleft: return 0xDB;
    case XK_backslash: case XK_bar: return 0xDC;
    case XK_bracketright: case XK_braceright: return 0xDD;
    case XK_apostrophe: case XK_quotedbl: return 0xDE;
    default: return 0;
  }
}

}  // namespace tavrino::recorder
