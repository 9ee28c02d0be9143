#pragma once
// Diagnostics on standard error, only when TAVRINO_TRACE is set to a non-empty value other than
// "0": page commands as they are dispatched, and the hand-offs between modules.
#include <string_view>

namespace tavrino::util {

bool trace_enabled();
void trace(std::string_view what);

}  // namespace tavrino::util
