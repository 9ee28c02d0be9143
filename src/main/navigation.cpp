/*
 * Compares address and origin byte by byte, without parsing or case folding; the one-argument form
 * merely supplies the main page's origin.
 */
#include "main/navigation.hpp"

namespace tavrino::app {

bool is_allowed_navigation(std::string_view address, std::string_view origin) {
  if (!address.starts_with(origin)) return false;
  if (address.size() == origin.size()) return true;
  const char next = address[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_allowed_navigation(std::string_view address) { return is_allowed_navigation(address, kMainPageOrigin); }

}  // namespace tavrino::app
