#pragma once
// Input seen while recording: key presses (as virtual-key codes, for captions) and mouse clicks.
// The hook posts into the process-wide input slot, which it only ever tries to lock, so a busy
// slot, a missing channel or a full channel drops the event instead of waiting.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "util/bounded_channel.hpp"

namespace tavrino::recorder {

struct KeyInput {
  std::uint32_t vk = 0;
  bool ctrl = false, alt = false, shift = false, win = false;
};

struct ClickInput {
  std::string button;  // "left", "right", "middle"
  std::int32_t x = 0, y = 0;
};

using InputEvent = std::variant<KeyInput, ClickInput>;
using InputChannel = util::BoundedChannel<InputEvent>;

inline constexpr std::size_t k_input_channel_capacity = 4096;

// Installs or clears the sending end of the current recording's channel.
void set_input_sender(std::unique_ptr<InputChannel::Sender> sender);
// Never blocks; false when the event was dropped.
bool offer_input(InputEvent ev);

// X key symbol to the virtual-key code the caption rules use; 0 for keys without one.
std::uint32_t keysym_to_vk(unsigned long keysym);
// Shift, Ctrl, Alt and the Windows keys alone are never offered.
bool is_modifier_vk(std::uint32_t vk);

// Something that receives input while recording: a running hook. Destroying it stops it.
class InputHook {
 public:
  virtual ~InputHook() = default;
};

}  // namespace tavrino::recorder
