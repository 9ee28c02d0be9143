#pragma once
// Pages compiled into the executable from web/ (generated at build time).
#include <span>

namespace tavrino::web {

std::span<const unsigned char> embedded_index_html();
std::span<const unsigned char> embedded_tp_bar_html();
std::span<const unsigned char> embedded_tp_canvas_html();

}  // namespace tavrino::web
