#pragma once
// Pages compiled into the executable from web/ (generated at build time).
#include <span>

namespace tavrino::web {

std::span<const unsigned char> embedded_index_html();

}  // namespace tavrino::web
