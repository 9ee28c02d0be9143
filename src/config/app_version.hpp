#pragma once
// The running program's version, shown on the pages and compared with update manifests. The
// values live in app_version.cpp, alone in their object file, so that a program linked with
// another definition (a test build of a "next" version) takes that one instead.
#include <cstdint>

namespace tavrino::config {

extern const char* const kAppVersion;
extern const std::uint32_t kAppBuild;

}  // namespace tavrino::config
