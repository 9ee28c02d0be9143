#pragma once
// The running program's version, shown on the pages and compared with update manifests.
#include <cstdint>

namespace tavrino::config {

inline constexpr const char* kAppVersion = "3.1.0";
inline constexpr std::uint32_t kAppBuild = 310;

}  // namespace tavrino::config
