/*
 * Gives the program its version text and its build number.
 */
#include "config/app_version.hpp"

namespace tavrino::config {

const char* const kAppVersion = "3.1.0";
const std::uint32_t kAppBuild = 310;

}  // namespace tavrino::config
