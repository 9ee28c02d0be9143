#pragma once
// The application icon, drawn at run time: the program ships no icon images.
#include <cstdint>
#include <vector>

namespace tavrino::app {

// size*size RGBA pixels (8 bits each), rows top-down; unpainted pixels are all zero. The
// recording variant carries a green status dot. Empty when size is not positive.
std::vector<std::uint8_t> draw_app_icon(int size, bool recording);

}  // namespace tavrino::app
