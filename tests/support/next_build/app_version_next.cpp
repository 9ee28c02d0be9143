// The version of the "next" build the update tests install over the program: the same program,
// linked with this definition instead of the one in its own library.
#include "config/app_version.hpp"

namespace tavrino::config {

const char* const kAppVersion = "3.1.1";
const std::uint32_t kAppBuild = 311;

}  // namespace tavrino::config
