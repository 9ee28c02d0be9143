/*
 * Writes diagnostic lines to standard error when an environment variable turns them on.
 */
#include "util/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavrino::util {

bool trace_enabled() {
  // Read once, at the first call; later changes to the environment have no effect.
  static const bool on = [] {
    const char* v = std::getenv("TAVRINO_TRACE");
    return v && *v && std::string_view(v) != "0";
  }();
  return on;
}

void trace(std::string_view what) {
  if (!trace_enabled()) return;
  std::string line = "tavrino: " + std::string(what) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace tavrino::util
